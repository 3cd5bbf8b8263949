// Other processes' windows: finding one by class and title in the registry,
// and posting to one over its process's socket.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <map>
#include <vector>

#include "ipc_internal.h"
#include "kernel/last_error.h"
#include "posix/unique_fd.h"
#include "text/names.h"
#include "posix/open_at.h"
#include "posix/io.h"

namespace platform::ipc {
namespace {

// A null name matches any; otherwise as the window manager compares names.
bool matches(const std::string& have, const char* want) { return want == nullptr || text::names_equal(have, want); }

bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

enum class Reach { Listening, Stale, Unknown };

// Connecting a datagram socket checks that someone is bound at the address
// without sending anything. Refused or missing means nobody listens there.
Reach probe(const UserDir& dir, pid_t pid) {
  sockaddr_un addr;
  socklen_t len;
  if (!socket_address(dir, socket_name(pid), &addr, &len)) return Reach::Unknown;
  posix::UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return Reach::Unknown;
  int rc = connect(sock.get(), (const sockaddr*)&addr, len);
  int err = errno;
  sock.reset();
  if (rc == 0) return Reach::Listening;
  return (err == ECONNREFUSED || err == ENOENT) ? Reach::Stale : Reach::Unknown;
}

// The parent of `pid` from /proc/<pid>/stat; the command name in the
// fourth field may hold blanks and parentheses, so the fields after the
// last ')' are read.
std::optional<pid_t> parent_of(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  posix::UniqueFd fd = posix::open_at(AT_FDCWD, path, O_RDONLY);
  if (!fd) return std::nullopt;
  char buffer[1024];
  size_t n = 0;
  if (posix::read_full(fd.get(), buffer, sizeof buffer - 1, &n) != 0 || n == 0) return std::nullopt;
  buffer[n] = '\0';
  const char* close_paren = strrchr(buffer, ')');
  if (close_paren == nullptr) return std::nullopt;
  char state;
  int parent;
  if (sscanf(close_paren + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  return (pid_t)parent;
}

// The caller's ancestors, each with its distance (1 for the parent). The
// walk is bounded, since a pid can be reused while it is read.
std::map<pid_t, int> ancestors_of_self() {
  std::map<pid_t, int> result;
  pid_t pid = getppid();
  for (int depth = 1; pid > 1 && depth <= 64 && !result.count(pid); ++depth) {
    result[pid] = depth;
    std::optional<pid_t> parent = parent_of(pid);
    if (!parent) break;
    pid = *parent;
  }
  return result;
}

struct Candidate {
  WindowEntry entry;
  std::string name;
  ino_t ino;
};

}  // namespace

HWND find_remote_window(const char* class_name, const char* title) {
  // A class given as an atom is local to its process in this layer.
  if (class_name != nullptr && IS_INTRESOURCE(class_name)) return nullptr;
  UserDir dir = open_user_dir(DirMode::OpenExisting);
  if (!dir.fd) {
    if (dir.error != ERROR_FILE_NOT_FOUND) SetLastError(dir.error);  // refused: say why nothing is found
    return nullptr;
  }
  posix::UniqueDir scan = posix::UniqueDir::scan(dir.fd.get());
  if (!scan) return nullptr;
  const pid_t self = getpid();
  std::vector<Candidate> candidates;
  bool removed = false;
  while (dirent* d = readdir(scan.get())) {
    std::optional<HWND> hwnd = parse_entry_name(d->d_name);
    std::optional<pid_t> pid = hwnd ? owner_pid(*hwnd) : parse_socket_name(d->d_name);
    if (!pid) pid = parse_temp_entry_name(d->d_name);
    if (!pid || *pid == self) continue;  // our own windows are the window manager's to find
    if (process_gone(*pid)) {
      removed |= unlinkat(dir.fd.get(), d->d_name, 0) == 0;
      continue;
    }
    if (!hwnd) continue;
    ino_t ino;
    std::optional<WindowEntry> entry = read_entry(dir.fd.get(), d->d_name, &ino);
    if (entry && matches(entry->class_name, class_name) && matches(entry->title, title))
      candidates.push_back({std::move(*entry), d->d_name, ino});
  }
  scan.reset();

  // With several installers of one user running, a setup program must reach
  // the one that started it: the window of the nearest ancestor process
  // comes first, then the newest window, as a new top-level window goes on
  // top.
  const std::map<pid_t, int> ancestors = candidates.size() > 1 ? ancestors_of_self() : std::map<pid_t, int>{};
  auto distance = [&](const Candidate& c) {
    auto it = ancestors.find(owner_pid(c.entry.hwnd));
    return it != ancestors.end() ? it->second : INT_MAX;
  };
  std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    if (distance(a) != distance(b)) return distance(a) < distance(b);
    if (a.entry.created_ns != b.entry.created_ns) return a.entry.created_ns > b.entry.created_ns;
    return (uintptr_t)a.entry.hwnd > (uintptr_t)b.entry.hwnd;
  });
  HWND found = nullptr;
  std::map<pid_t, Reach> reach;
  for (const Candidate& c : candidates) {
    pid_t pid = owner_pid(c.entry.hwnd);
    auto known = reach.find(pid);
    Reach r = known != reach.end() ? known->second : (reach[pid] = probe(dir, pid));
    if (r == Reach::Listening) {
      found = c.entry.hwnd;
      break;
    }
    // A live pid with nobody on its socket: the pid now belongs to another
    // program, and the entry is a dead process's.
    if (r == Reach::Stale) {
      remove_if_same(dir.fd.get(), c.name.c_str(), c.ino);
      removed = true;
    }
  }
  // Stale files were all that kept the directory; a process binding in it
  // right now makes it again (see open_listener).
  if (removed) rmdir(dir.path.c_str());
  return found;
}

BOOL post_remote(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // The receiver drops these on arrival (see drain); saying so here keeps a
  // sender from taking a post that can never be delivered for a success.
  if (msg < WM_USER) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  pid_t pid = owner_pid(hwnd);
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  UserDir dir = open_user_dir(DirMode::OpenExisting);
  if (!dir.fd) {
    SetLastError(dir.error == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_WINDOW_HANDLE : dir.error);
    return FALSE;
  }
  sockaddr_un addr;
  socklen_t len;
  posix::UniqueFd sock;
  int err = 0;
  if (!socket_address(dir, socket_name(pid), &addr, &len)) {
    err = ENAMETOOLONG;
  } else {
    sock.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!sock || connect(sock.get(), (const sockaddr*)&addr, len) != 0) err = errno;
  }
  dir.fd.reset();  // a connected socket no longer needs the path
  if (err != 0) {
    if (err == ECONNREFUSED || err == ENOENT) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    else set_last_error_from_errno(err);
    return FALSE;
  }

  // The receiver's queue holds few datagrams; when it is full, wait a little
  // for it to drain rather than fail a burst of posts at once, but never block
  // a sender for long on a receiver that is busy elsewhere.
  const PostRecord record = make_post_record(hwnd, msg, wparam, lparam);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPostWaitMs);
  for (;;) {
    ssize_t n = send(sock.get(), &record, sizeof(record), MSG_NOSIGNAL);
    if (n == (ssize_t)sizeof(record)) break;
    err = n < 0 ? errno : EIO;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() > 0) {
        pollfd p{sock.get(), POLLOUT, 0};
        poll(&p, 1, (int)left.count() + 1);
        continue;
      }
      SetLastError(ERROR_TIMEOUT);
    } else if (err == ECONNREFUSED || err == ECONNRESET || err == ENOTCONN) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    } else {
      set_last_error_from_errno(err);
    }
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform::ipc
