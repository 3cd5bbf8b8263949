// Where the terminal's description is looked for. The stub carries its own
// copy of ncurses, which searches TERMINFO, $HOME/.terminfo, TERMINFO_DIRS
// and then the folders of the system it was built on. Other systems keep
// their database elsewhere, so while a description is loaded the standard
// folders of the major distributions are added behind the user's own.
#pragma once

#include <optional>
#include <string>

namespace platform::terminal {

// The folders added: Debian and derivatives use /etc, /lib and /usr/share;
// others /usr/share or /usr/lib (merged or not).
inline constexpr const char* kStandardTerminfoDirs =
    "/etc/terminfo:/lib/terminfo:/usr/share/terminfo:/usr/lib/terminfo";

// For its lifetime, TERMINFO_DIRS is the user's value (if any) followed by
// the standard folders; afterwards it is exactly what it was, so programs
// started later see the environment they were given. Wrap every call that
// reads a description (setupterm, newterm) in one.
class TerminfoSearchPath {
 public:
  TerminfoSearchPath();
  ~TerminfoSearchPath();
  TerminfoSearchPath(const TerminfoSearchPath&) = delete;
  TerminfoSearchPath& operator=(const TerminfoSearchPath&) = delete;

 private:
  std::optional<std::string> m_previous;
};

}  // namespace platform::terminal
