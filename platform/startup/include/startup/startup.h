// What the layer's main does before the program's WinMain runs.
#pragma once

namespace platform {

// Installs the termination handlers, selects the display backend (unless one
// has been set already), builds lpCmdLine from argv, calls WinMain with
// main_module() and returns its result.
int run_winmain(int argc, char** argv);

// The installer's start-up: its own options first, when the first argument
// begins with '-' (startup/options.h): those that only read run here and
// WinMain never does; --unattended and "--" ARGS then run WinMain with an
// empty command line. Otherwise run_winmain.
int run_installer(int argc, char** argv);

}  // namespace platform
