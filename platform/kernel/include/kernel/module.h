// The running module: its handle, the .RES image appended to its file, and
// the file itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "win32.h"

namespace platform {

HINSTANCE main_module();
// Why the running executable has no resources ("" when it has them).
std::string module_image_error();

// The running executable's whole file, mapped as the resource calls map it:
// for start-up, which reads the installer it is without running it.
struct ModuleFile {
  std::span<const uint8_t> bytes;  // empty when the file could not be mapped
  std::string error;               // then why
};
ModuleFile module_file();

// CRC-32 of a part of that file, its pages given back to the system as they
// are folded (res::locate_image's checksum for a large payload).
uint32_t module_checksum(std::span<const uint8_t> bytes);

}  // namespace platform
