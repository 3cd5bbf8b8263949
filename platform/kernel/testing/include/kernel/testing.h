// Test hooks of the kernel family. In test builds only: a program never links
// these.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kernel/file_faults.h"

namespace platform {

// Forgets a termination signal that arrived: the flag is cleared and
// termination_fd() drained.
void clear_termination_for_testing();

// Tests give the module an image of their own instead of /proc/self/exe's.
// The bytes must outlive their use; pass an empty span to mean "no resources".
void set_module_image_for_testing(std::span<const uint8_t> image);
// Counts FreeResource calls, for tests of release paths.
unsigned free_resource_calls_for_testing();

// Makes GetVersionExA report another platform: VER_PLATFORM_WIN32s (0),
// VER_PLATFORM_WIN32_WINDOWS (1) or VER_PLATFORM_WIN32_NT (2); -1 makes it
// fail (FALSE, ERROR_NOT_SUPPORTED); std::nullopt restores the normal answer.
void set_version_override_for_testing(std::optional<int> platform_id);

// Makes any file call of the layer fail without preloading anything: the
// hook sees each call before it is made and returns the errno it is to fail
// with, or 0 to let it go ahead. nullptr removes it.
void set_file_fault_hook(FileFaultHook hook);

}  // namespace platform
