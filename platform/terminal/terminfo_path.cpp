#include "terminfo_path.h"

#include <cstdlib>

namespace platform::terminal {

TerminfoSearchPath::TerminfoSearchPath() {
  const char* previous = std::getenv("TERMINFO_DIRS");
  std::string dirs;
  if (previous) {
    m_previous = previous;
    // An empty user value already means "the built-in folder"; keep it as
    // the user's own entry rather than dropping it.
    dirs = *m_previous + ":";
  }
  dirs += kStandardTerminfoDirs;
  setenv("TERMINFO_DIRS", dirs.c_str(), 1);
}

TerminfoSearchPath::~TerminfoSearchPath() {
  if (m_previous) {
    setenv("TERMINFO_DIRS", m_previous->c_str(), 1);
  } else {
    unsetenv("TERMINFO_DIRS");
  }
}

}  // namespace platform::terminal
