// What tests may change in the kernel family, through the hooks of
// kernel/testing.h (a library linked by tests alone). In a program each of
// these stays as it starts: no hook, no override, nothing recorded.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "kernel/file_faults.h"
#include "res/res_image.h"

namespace platform {

// termination.cpp: set by the signal handler.
extern std::atomic<bool> g_termination_requested;

// module_resources.cpp: the module's resources, as parsed.
struct ModuleImage {
  std::optional<res::Image> image;  // entries view the mapping (or the test's bytes)
  std::string error;                // why there are no resources
};
// Guards the module image in use, the replacement below included.
extern std::mutex g_module_mutex;
// An image a test put in place of the executable's; null: the executable's.
extern const ModuleImage* g_module_image_replacement;
// Called by every FreeResource; null: nothing is told.
extern std::atomic<void (*)()> g_free_resource_hook;

// time_version.cpp: the platform GetVersionExA reports instead of its own
// (-1: it fails).
extern std::mutex g_version_mutex;
extern std::optional<int> g_version_override;

// file_faults.cpp: asked before each file call.
extern std::atomic<FileFaultHook> g_file_fault_hook;

}  // namespace platform
