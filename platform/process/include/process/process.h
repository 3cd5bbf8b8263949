// What the process family offers the rest of the layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win32.h"

namespace platform::process {

// True when `handle` is an open process handle (from ShellExecuteExA).
bool is_process_handle(HANDLE handle);

// Splits a parameter string into arguments the way a Windows program's
// start-up code does: spaces and tabs separate, double quotes group (a quoted
// part may sit inside an argument), 2n backslashes before a quote give n
// backslashes and the quote groups, 2n+1 give n backslashes and a literal
// quote, other backslashes are literal, and "" inside quotes is a literal quote.
// Programs on the layer split their lpCmdLine with it too.
std::vector<std::string> split_command_line(std::string_view parameters);

// The arguments given after "--" on the program's own command line: the
// program ShellExecuteExA starts gets them after the caller's lpParameters,
// each as it is (start-up sets them before WinMain runs).
void set_passed_arguments(std::vector<std::string> arguments);

}  // namespace platform::process
