// Win32 paths on Linux.
#pragma once

#include <string>

namespace platform {

// A Win32 path as the file calls use it on Linux: every '\' becomes '/'.
std::string posix_path(const char* win32_path);

}  // namespace platform
