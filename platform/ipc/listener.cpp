// This process's side of IPC: its socket, the registry entries of its
// top-level windows, and the drain that turns arrived datagrams into posts.
//
// The socket exists while the process has registered windows: it is bound on
// the first register_window and removed, with every entry, when the last one
// goes or the process exits. Entries are written only after the socket is
// bound and removed before it, so a finder that cannot connect to a socket
// knows the entries naming it are stale.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "ipc_internal.h"
#include "kernel/last_error.h"
#include "posix/unique_fd.h"

namespace platform::ipc {
namespace {

constexpr int kMaxDatagramsPerDrain = 4096;

struct Listener {
  std::mutex mutex;
  pid_t pid = 0;  // the process this state belongs to
  UserDir dir;    // open while the socket is
  posix::UniqueFd sock;
  std::map<uintptr_t, WindowEntry> windows;
  bool atexit_installed = false;
};

// Never destroyed: the atexit handler may run after static destructors would.
Listener& listener() {
  static Listener* state = new Listener;
  return *state;
}

// A forked child starts with a copy of its parent's socket and windows. They
// are the parent's: the child closes its copies and leaves the files alone,
// or its exit would unregister the parent's windows.
void forget_inherited(Listener& l) {
  if (l.pid == getpid()) return;
  l.sock.reset();
  l.dir = UserDir{};
  l.windows.clear();
  l.pid = getpid();
}

uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// Files carrying our pid were left by an earlier process that had it and
// died without cleaning up; they are not ours and would confuse finders.
void remove_files_of_previous_owner(int dirfd, pid_t pid) {
  posix::UniqueDir scan = posix::UniqueDir::scan(dirfd);
  if (!scan) return;
  while (dirent* d = readdir(scan.get())) {
    std::optional<HWND> entry = parse_entry_name(d->d_name);
    std::optional<pid_t> owner = entry ? owner_pid(*entry) : parse_socket_name(d->d_name);
    if (!owner) owner = parse_temp_entry_name(d->d_name);
    if (owner && *owner == pid) unlinkat(dirfd, d->d_name, 0);
  }
}

void close_listener(Listener& l) {
  for (const auto& [key, entry] : l.windows) unlinkat(l.dir.fd.get(), entry_name(entry.hwnd).c_str(), 0);
  l.windows.clear();
  if (l.sock) {
    unlinkat(l.dir.fd.get(), socket_name(l.pid).c_str(), 0);
    l.sock.reset();
  }
  if (l.dir.fd) {
    // Goes only when no other process uses it; one that is just binding in
    // it retries (open_listener), so removing it races with nobody.
    rmdir(l.dir.path.c_str());
  }
  l.dir = UserDir{};
}

void close_at_exit() {
  Listener& l = listener();
  std::lock_guard lock(l.mutex);
  if (l.pid == getpid()) close_listener(l);
}

// Returns 0 or the Win32 error that kept the socket from being bound.
DWORD open_listener(Listener& l) {
  // ENOENT from bind means a leaving process removed the directory after we
  // opened it; making it again is then right. Bounded, as that needs a race.
  for (int attempt = 0; attempt < 4; ++attempt) {
    UserDir dir = open_user_dir(DirMode::CreateIfMissing);
    if (!dir.fd) return dir.error;
    remove_files_of_previous_owner(dir.fd.get(), l.pid);
    sockaddr_un addr;
    socklen_t len;
    if (!socket_address(dir, socket_name(l.pid), &addr, &len)) return ERROR_FILENAME_EXCED_RANGE;
    posix::UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    int on = 1;
    int err = 0;
    if (!sock || setsockopt(sock.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
        bind(sock.get(), (const sockaddr*)&addr, len) != 0)
      err = errno;
    if (err == 0) {
      // The listener owns both from here; close_listener closes them.
      l.sock = std::move(sock);
      l.dir = std::move(dir);
      if (!l.atexit_installed) l.atexit_installed = atexit(close_at_exit) == 0;
      return 0;
    }
    if (err != ENOENT) return win32_error_from_errno(err);
  }
  return ERROR_PATH_NOT_FOUND;
}

// What one datagram's ancillary data says about it. Descriptors a sender
// attached are closed at once: they must never pile up in this process.
struct Ancillary {
  bool from_same_user = false;
  bool carried_fds = false;
};

Ancillary read_ancillary(msghdr* mh) {
  Ancillary result;
  for (cmsghdr* c = CMSG_FIRSTHDR(mh); c != nullptr; c = CMSG_NXTHDR(mh, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_RIGHTS) {
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(fd));
        posix::UniqueFd refused(fd);
      }
      result.carried_fds = true;
    } else if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred cred;
      memcpy(&cred, CMSG_DATA(c), sizeof(cred));
      // The kernel fills in the sender's real uid (only a process with
      // CAP_SETUID can claim another). Same user means the one we run as.
      result.from_same_user = cred.uid == geteuid();
    }
  }
  return result;
}

}  // namespace

void register_window(HWND hwnd, const char* class_name, const char* title) {
  Listener& l = listener();
  std::lock_guard lock(l.mutex);
  forget_inherited(l);
  // Posts to a handle go to the socket of the pid it carries: a handle of
  // another pid could never be reached here.
  if (owner_pid(hwnd) != l.pid) return;
  WindowEntry entry;
  entry.hwnd = hwnd;
  entry.class_name = class_name != nullptr ? class_name : "";
  entry.title = title != nullptr ? title : "";
  auto known = l.windows.find((uintptr_t)hwnd);
  entry.created_ns = known != l.windows.end() ? known->second.created_ns : now_ns();

  if (!l.sock && open_listener(l) != 0) return;  // no IPC: the window stays local
  if (write_entry(l.dir.fd.get(), entry) == 0) l.windows[(uintptr_t)hwnd] = entry;
  if (l.windows.empty()) close_listener(l);
}

void unregister_window(HWND hwnd) {
  Listener& l = listener();
  std::lock_guard lock(l.mutex);
  forget_inherited(l);
  auto known = l.windows.find((uintptr_t)hwnd);
  if (known == l.windows.end()) return;
  unlinkat(l.dir.fd.get(), entry_name(hwnd).c_str(), 0);
  l.windows.erase(known);
  if (l.windows.empty()) close_listener(l);
}

int socket_fd() {
  Listener& l = listener();
  std::lock_guard lock(l.mutex);
  forget_inherited(l);
  return l.sock.get();
}

std::vector<ReceivedPost> drain() {
  std::vector<PostRecord> arrived;
  {
    Listener& l = listener();
    std::lock_guard lock(l.mutex);
    forget_inherited(l);
    if (!l.sock) return {};
    // A sender that keeps pace with us must not keep the loop here: the
    // socket holds at most net.unix.max_dgram_qlen datagrams (10 to a few
    // hundred), so this many reads always take what had arrived when the
    // drain began, and the rest waits for the next turn of the loop.
    for (int reads = 0; reads < kMaxDatagramsPerDrain; ++reads) {
      // One byte more than a record, so that a longer datagram shows as
      // longer (and is dropped) rather than as a record cut to size.
      alignas(8) unsigned char data[sizeof(PostRecord) + 1];
      alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
      iovec iov{data, sizeof(data)};
      msghdr mh{};
      mh.msg_iov = &iov;
      mh.msg_iovlen = 1;
      mh.msg_control = control;
      mh.msg_controllen = sizeof(control);
      ssize_t n = recvmsg(l.sock.get(), &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // EAGAIN: everything that had arrived is read
      }
      Ancillary ancillary = read_ancillary(&mh);
      if (!ancillary.from_same_user || ancillary.carried_fds || (mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0)
        continue;
      PostRecord record;
      if (!decode_post_record(data, (size_t)n, &record)) continue;
      // Another process may only post the private messages a window expects
      // from outside (WM_USER and above):
      // WM_CLOSE, WM_DESTROY, WM_QUIT and the like from outside would tear
      // the window down under the code that is using it.
      if (record.message < WM_USER) continue;
      if (owner_pid((HWND)(uintptr_t)record.target) != l.pid) continue;
      arrived.push_back(record);
    }
  }
  std::vector<ReceivedPost> posts;
  posts.reserve(arrived.size());
  for (const PostRecord& r : arrived)
    posts.push_back({(HWND)(uintptr_t)r.target, r.message, (WPARAM)r.wparam, (LPARAM)(int64_t)r.lparam});
  return posts;
}

}  // namespace platform::ipc
