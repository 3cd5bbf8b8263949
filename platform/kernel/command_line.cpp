// lpCmdLine from argv, quoted so that the Windows splitting rules give the
// same arguments back.
#include "kernel_internal.h"

namespace platform {
namespace {

// The inverse of CommandLineToArgvW: backslashes are literal unless they come
// before a double quote, where 2n backslashes + quote mean n backslashes and a
// quote that groups, and 2n+1 backslashes + quote mean n backslashes and a
// literal quote.
void append_quoted(std::string& line, const std::string& arg) {
  bool needs_quotes = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string::npos;
  if (!needs_quotes) {
    line += arg;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // Backslashes before the closing quote are doubled so it stays a quote.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string build_command_line(int argc, const char* const* argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) break;
    if (i > 1) line += ' ';
    append_quoted(line, argv[i]);
  }
  return line;
}

}  // namespace platform
