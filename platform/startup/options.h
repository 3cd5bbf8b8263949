// The installer's own command line: the options start-up reads before the
// program's WinMain runs. Only a first argument that begins with '-' is
// read; anything else is the program's, as it always was.
#pragma once

#include <string>
#include <vector>

namespace platform::startup {

enum class Action {
  Run,      // the program, as without options
  Help,     // --help
  Version,  // --version
  Info,     // --info
  List,     // --list
  Check,    // --check
  Extract,  // --extract DIR
  Usage,    // not an option this reads, or its arguments are wrong
};

struct Options {
  Action action = Action::Run;
  bool options_given = false;  // the command line was read here: the program gets none of it
  bool unattended = false;     // --unattended
  std::string dir;             // --extract's
  std::vector<std::string> passed;  // after "--": for the setup program
  std::string problem;              // Action::Usage: what is wrong
};

Options parse_options(int argc, const char* const* argv);

// The exit statuses of the options that only read.
inline constexpr int kUsageStatus = 2;

// "Usage: NAME ..." and the hint to --help, on standard error.
void print_usage_error(const std::string& problem);
// The --help text: what the installer titled `title` is and does, its
// options, the variables it reads and its exit statuses.
std::string help_text(const std::string& title);

}  // namespace platform::startup
