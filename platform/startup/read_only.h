// What the options that only read do: they look at the installer's own file
// and print, check or unpack it, and never reach the program's WinMain.
#pragma once

#include "options.h"

namespace platform::startup {

// Runs --help, --version, --info, --list, --check or --extract; returns the
// process's exit status.
int run_read_only(const Options& options);

}  // namespace platform::startup
