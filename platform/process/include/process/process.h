// What the process family offers the rest of the layer.
#pragma once

#include "win32.h"

namespace platform::process {

// True when `handle` is an open process handle (from ShellExecuteExA).
bool is_process_handle(HANDLE handle);

}  // namespace platform::process
