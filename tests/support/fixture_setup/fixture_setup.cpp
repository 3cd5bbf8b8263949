// fixture-setup: the stand-in setup program of the installation tests. A
// WinMain program on the platform layer, started by the stub as its setup
// program; it inherits the stub's environment and is configured by it:
//
//   QUORIN_FIXTURE_LOG=path         append to `path`, one line each:
//                                     argv=<lpCmdLine>
//                                     cwd=<working directory>
//                                     files=<names in the working directory, sorted bytewise, comma separated>
//                                     arg_is_dir=1|0  (lpCmdLine, with '\' read as '/', names a directory)
//                                   and, when posting, posted=1|0 after them
//   QUORIN_FIXTURE_LEAVE_FILE=name  create the empty file `name` in the working
//                                   directory (after the listing), to be left
//                                   behind; a single name, no '/' and not . or ..
//   QUORIN_FIXTURE_POST_RESTART=1   find the stub's controller window (stub/identity.h)
//                                   and post it the restart request with wParam 1,
//                                   lParam 0, as quorin-setup does; posted=1 when
//                                   PostMessageA succeeded, 0 when no window or it failed
//   QUORIN_FIXTURE_SLEEP_MS=n       then sleep n milliseconds (Ctrl-C, SIGTERM or
//                                   SIGHUP end the sleep early)
//   QUORIN_FIXTURE_EXIT=n           exit code, 0-255 (default 0)
//
// A setting it cannot honour (a malformed number, a log it cannot write, a
// file it cannot make) is reported on standard error and ends it with 125, so
// that a test never mistakes a broken fixture for the program it stands for.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kernel/termination.h"
#include "win32.h"
#include "posix/dir_walk.h"
#include "posix/io.h"
#include "posix/open_at.h"
#include "posix/plain_name.h"
#include "stub/identity.h"

namespace {

constexpr int kFixtureFailed = 125;
constexpr UINT kRestartMessage = WM_EXTRACTOR_RESTART;

int fail(const std::string& what) {
  fprintf(stderr, "fixture-setup: %s\n", what.c_str());
  return kFixtureFailed;
}

// A whole decimal number within [0, max]; nullopt for anything else.
std::optional<long> parse_number(const char* text, long max) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > max) return std::nullopt;
  return value;
}

std::string current_dir() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string sorted_names_in_cwd() {
  std::vector<posix::FolderEntry> entries;
  const posix::UniqueFd here = posix::open_at(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
  if (here) posix::list_folder(here.get(), &entries);
  std::string joined;
  for (const posix::FolderEntry& entry : entries) joined += (joined.empty() ? "" : ",") + entry.name;
  return joined;
}

bool names_directory(const char* command_line) {
  std::string path = command_line;
  if (path.empty()) return false;
  std::replace(path.begin(), path.end(), '\\', '/');
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool append_log(const char* path, const std::string& lines) {
  posix::UniqueFd fd = posix::open_at(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!fd) return false;
  const bool ok = posix::write_exact(fd.get(), lines.data(), lines.size());
  return fd.close() && ok;
}

// Sleeps, but wakes for a termination signal: the layer catches those, so
// without this a test that stops the fixture would wait out the whole sleep.
void sleep_unless_stopped(long ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!platform::termination_requested()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{platform::termination_fd(), POLLIN, 0};
    poll(&p, p.fd >= 0 ? 1 : 0, (int)std::min<long>(left.count() + 1, 1 << 30));
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int) {
  const char* log = getenv("QUORIN_FIXTURE_LOG");
  const char* leave = getenv("QUORIN_FIXTURE_LEAVE_FILE");
  const char* post = getenv("QUORIN_FIXTURE_POST_RESTART");
  const char* sleep_text = getenv("QUORIN_FIXTURE_SLEEP_MS");
  const char* exit_text = getenv("QUORIN_FIXTURE_EXIT");

  std::optional<long> sleep_ms = sleep_text ? parse_number(sleep_text, 24L * 3600 * 1000) : 0L;
  if (!sleep_ms) return fail(std::string("QUORIN_FIXTURE_SLEEP_MS is not a number of milliseconds: ") + sleep_text);
  std::optional<long> exit_code = exit_text ? parse_number(exit_text, 255) : 0L;
  if (!exit_code) return fail(std::string("QUORIN_FIXTURE_EXIT is not an exit code 0-255: ") + exit_text);
  if (leave != nullptr && !posix::is_plain_name(leave))
    return fail(std::string("QUORIN_FIXTURE_LEAVE_FILE is not a plain file name: ") + leave);
  const bool do_post = post != nullptr && strcmp(post, "1") == 0;

  if (log != nullptr) {
    std::string lines = "argv=" + std::string(lpCmdLine) + "\n";
    lines += "cwd=" + current_dir() + "\n";
    lines += "files=" + sorted_names_in_cwd() + "\n";
    lines += std::string("arg_is_dir=") + (names_directory(lpCmdLine) ? "1" : "0") + "\n";
    if (!append_log(log, lines)) return fail(std::string("cannot append to ") + log + ": " + strerror(errno));
  }

  if (leave != nullptr) {
    if (!posix::open_at(AT_FDCWD, leave, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600))
      return fail(std::string("cannot create ") + leave + ": " + strerror(errno));
  }

  if (do_post) {
    HWND controller = FindWindowA(EXTRACTOR_CLASS_NAME, EXTRACTOR_WINDOW_NAME);
    BOOL posted = controller != nullptr && PostMessageA(controller, kRestartMessage, 1, 0);
    if (log != nullptr && !append_log(log, std::string("posted=") + (posted ? "1" : "0") + "\n"))
      return fail(std::string("cannot append to ") + log + ": " + strerror(errno));
  }

  if (*sleep_ms > 0) sleep_unless_stopped(*sleep_ms);
  return (int)*exit_code;
}
