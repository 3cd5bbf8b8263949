// The command line WinMain is given.
#pragma once

#include <string>

namespace platform {

// lpCmdLine from argv[1..argc-1], each argument quoted by the Windows rules so
// that CommandLineToArgvW would split the line back into the same arguments.
std::string build_command_line(int argc, const char* const* argv);

}  // namespace platform
