// Windows command-line splitting, for ShellExecuteExA's lpParameters. A
// Windows program receives one string and its start-up code splits it; here
// the child gets an argv, so the layer splits the string the same way first.
#include "process_internal.h"

namespace platform::process {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_command_line(std::string_view text) {
  std::vector<std::string> arguments;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && is_blank(text[i])) ++i;
    if (i >= n) break;

    // One argument: runs until an unquoted blank or the end.
    std::string argument;
    bool quoted = false;
    while (i < n) {
      char c = text[i];
      if (c == '\\') {
        size_t run = 0;
        while (i < n && text[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < n && text[i] == '"') {
          // Backslashes count as escapes only in front of a quote.
          argument.append(run / 2, '\\');
          if (run % 2 == 1) {
            argument.push_back('"');
            ++i;
          }
          // With an even run the quote is handled as a delimiter below.
        } else {
          argument.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          // "" inside quotes stands for one literal quote; quoting goes on.
          argument.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (is_blank(c) && !quoted) break;
      argument.push_back(c);
      ++i;
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace platform::process
