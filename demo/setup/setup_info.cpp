/*
 * Turns the text into a SetupInfo in one pass: each line is trimmed, then skipped, taken as a
 * section header that governs the entries after it, or split at its first '='. The first bad line
 * ends the parse, and info keeps whatever earlier lines stored. Home expansion is a separate step,
 * since the parser stores Destination as written.
 */
#include "setup_info.h"

#include <cstdlib>
#include <sstream>

namespace setup {

static std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

static bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    // An empty part comes from a doubled slash, so "a//b" fails just as "a/../b" does.
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

static bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

bool ParseSetupInfo(const std::string& text, SetupInfo& info, std::string& error) {
  std::stringstream lines(text);
  std::string line, section;
  int number = 0;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("unterminated section header");
      // A lone "[" has already failed the check above, so size() - 2 cannot wrap.
      section = Trim(line.substr(1, line.size() - 2));
      if (section != "Setup" && section != "Files") return fail("unknown section [" + section + "]");
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (section == "Setup") {
      // A repeated key overwrites the earlier value; an absent one leaves what info held before
      // the call.
      if (key == "Title") info.title = value;
      else if (key == "Destination") info.destination = value;
      else if (key == "Restart") {
        if (value != "yes" && value != "no") return fail("Restart must be yes or no");
        info.restart = value == "yes";
      } else return fail("unknown key " + key);
    } else if (section == "Files") {
      FileRule rule;
      rule.source = key;
      size_t comma = value.find(',');
      // Without a comma, npos makes substr take the whole value.
      rule.target = Trim(value.substr(0, comma));
      if (comma != std::string::npos) {
        std::string option = Trim(value.substr(comma + 1));
        if (option != "exec") return fail("unknown file option " + option);
        rule.executable = true;
      }
      if (!IsPlainName(rule.source)) return fail("source must be a plain file name: " + rule.source);
      if (!IsSafeRelativePath(rule.target)) return fail("target must be a relative path: " + rule.target);
      info.files.push_back(rule);
    } else {
      return fail("entry outside any section");
    }
  }
  if (info.files.empty()) {
    error = "no [Files] to install";
    return false;
  }
  return true;
}

std::string ExpandHome(const std::string& path) {
  // Searching back from position 0 tests the prefix only: "~/.local" with HOME=/home/u gives
  // "/home/u/.local", while "~other/x" stays unchanged.
  if (path == "~" || path.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + path.substr(1);
  }
  return path;
}

}  // namespace setup
