// What the layer's main does before the program's WinMain runs.
#pragma once

namespace platform {

// Installs the termination handlers, selects the display backend (unless one
// has been set already), builds lpCmdLine from argv, calls WinMain with
// main_module() and returns its result.
int run_winmain(int argc, char** argv);

}  // namespace platform
