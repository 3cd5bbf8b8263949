// The running module: its handle and the .RES image appended to its file.
#pragma once

#include <string>

#include "win32.h"

namespace platform {

HINSTANCE main_module();
// Why the running executable has no resources ("" when it has them).
std::string module_image_error();

}  // namespace platform
