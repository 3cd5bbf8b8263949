// The fixture of the IPC tests: each test gets its own temporary directory as
// TMPDIR and XDG_RUNTIME_DIR, so the registry it sees is its own, and peer
// processes (ipc_peer) that inherit that environment.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ipc/ipc_internal.h"
#include "posix/unique_fd.h"
#include "stub/identity.h"
#include "project_dirs.h"
#include "running_child.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "win32.h"

namespace quorin_test {

using quorin::test::kDeadline;
using quorin::test::LineReader;
using quorin::test::Process;
using quorin::test::ScopedEnv;
using quorin::test::SpawnOptions;

inline constexpr char kClass[] = EXTRACTOR_CLASS_NAME;  // the stub's controller window
inline constexpr char kTitle[] = EXTRACTOR_WINDOW_NAME;
inline constexpr UINT kQuit = WM_USER + 1;   // the peer destroys its window
inline constexpr UINT kLocal = WM_USER + 3;  // what the peer posts to itself
inline constexpr uid_t kNobody = 65534;

struct Report {
  UINT msg = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
};

// An ipc_peer process with its window.
struct Peer {
  std::unique_ptr<Process> process;
  HWND hwnd = nullptr;

  // The next message the peer's window received; nullopt at the deadline.
  std::optional<Report> next_report(std::chrono::milliseconds timeout = kDeadline) {
    while (auto line = process->out().next(timeout)) {
      Report r;
      if (sscanf(line->c_str(), "msg %u %" SCNx64 " %" SCNd64, &r.msg, &r.wparam, &r.lparam) == 3) return r;
    }
    return std::nullopt;
  }
  // Asks the peer to destroy its window and waits for it to end.
  std::optional<int> quit() {
    PostMessageA(hwnd, kQuit, 0, 0);
    return process->wait();
  }
};

inline HWND parse_hwnd(const std::string& hex) { return (HWND)(uintptr_t)strtoull(hex.c_str(), nullptr, 16); }

inline std::string peer_path() { return (quorin::test::test_programs_dir() / "ipc_peer").string(); }

// The names in the registry directory; empty when it does not exist.
inline std::vector<std::string> registry_files() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(platform::ipc::user_dir_path().c_str())) {
    while (dirent* d = readdir(dir))
      if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline bool path_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A datagram socket connected to the receiver of process `pid`, or an
// invalid one. It connects while the user directory is open: a long path
// reaches the socket only through that descriptor.
inline posix::UniqueFd connect_to_receiver(pid_t pid) {
  platform::ipc::UserDir dir = platform::ipc::open_user_dir(platform::ipc::DirMode::OpenExisting);
  if (!dir.fd) return {};
  sockaddr_un addr;
  socklen_t len;
  if (!platform::ipc::socket_address(dir, platform::ipc::socket_name(pid), &addr, &len)) return {};
  posix::UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock || connect(sock.get(), (const sockaddr*)&addr, len) != 0) return {};
  return sock;
}

// Sends raw bytes to the socket of process `pid`, optionally with a
// descriptor attached. Returns the errno of sendmsg (0: sent).
inline int send_raw(pid_t pid, const void* bytes, size_t size, int attach_fd = -1) {
  platform::ipc::UserDir dir = platform::ipc::open_user_dir(platform::ipc::DirMode::OpenExisting);
  sockaddr_un addr;
  socklen_t len;
  if (!dir.fd || !platform::ipc::socket_address(dir, platform::ipc::socket_name(pid), &addr, &len)) return ENOENT;
  posix::UniqueFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  iovec iov{const_cast<void*>(bytes), size};
  msghdr mh{};
  mh.msg_name = &addr;
  mh.msg_namelen = len;
  mh.msg_iov = &iov;
  mh.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
  if (attach_fd >= 0) {
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&mh);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &attach_fd, sizeof(int));
  }
  return sendmsg(sock.get(), &mh, 0) == (ssize_t)size ? 0 : errno;
}

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_runtime = m_temp.file("run");
    ASSERT_EQ(mkdir(m_runtime.c_str(), 0700), 0);
    m_tmpdir_env = std::make_unique<ScopedEnv>("TMPDIR", m_temp.str());
    m_runtime_env = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_runtime);
  }
  void TearDown() override {
    m_runtime_env.reset();
    m_tmpdir_env.reset();
  }

  const std::string& temp() const { return m_temp_path; }
  const std::string& runtime() const { return m_runtime; }

  // Starts an ipc_peer in `mode` and waits for its window.
  Peer start_peer(const std::string& mode, const std::string& cls = kClass, const std::string& title = kTitle) {
    SpawnOptions options;
    options.argv = {peer_path(), mode, cls, title};
    options.pipe_stdin = true;
    options.pipe_stdout = true;
    Peer peer;
    peer.process = std::make_unique<Process>(options);
    if (auto line = peer.process->out().next(); line && line->rfind("ready ", 0) == 0)
      peer.hwnd = parse_hwnd(line->substr(6));
    return peer;
  }

  // What `ipc_peer find` sees from another process.
  HWND find_from_other_process(const char* cls, const char* title) {
    SpawnOptions options;
    options.argv = {peer_path(), "find", cls != nullptr ? cls : "-", title != nullptr ? title : "-"};
    options.pipe_stdout = true;
    Process finder(options);
    auto line = finder.out().next();
    EXPECT_EQ(finder.wait(), 0);
    if (!line || line->rfind("found ", 0) != 0) {
      ADD_FAILURE() << "ipc_peer find printed " << (line ? *line : "nothing");
      return nullptr;
    }
    return parse_hwnd(line->substr(6));
  }

 private:
  quorin::test::TempDir m_temp{"quorin-ipc"};
  std::string m_temp_path = m_temp.str();
  std::string m_runtime;
  std::unique_ptr<ScopedEnv> m_tmpdir_env, m_runtime_env;
};

// Registers a window class in this process once (classes outlive tests).
inline void ensure_class(const char* name, WNDPROC proc = DefWindowProcA) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassA(&wc);  // fails harmlessly when already registered
}

// A top-level window of this process, destroyed at the end of the scope.
class LocalWindow {
 public:
  LocalWindow(const char* cls, const char* title) {
    ensure_class(cls);
    m_hwnd = CreateWindowExA(0, cls, title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  ~LocalWindow() {
    if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
  }
  LocalWindow(const LocalWindow&) = delete;
  LocalWindow& operator=(const LocalWindow&) = delete;
  HWND hwnd() const { return m_hwnd; }

 private:
  HWND m_hwnd = nullptr;
};

}  // namespace quorin_test
