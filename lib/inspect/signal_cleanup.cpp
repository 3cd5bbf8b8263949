#include "inspect/signal_cleanup.h"

#include "posix/open_at.h"
#include "posix/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace inspect {
namespace {

// Paths to remove on a fatal signal, in nodes the handler can walk without
// locks or allocation. Nodes are only ever added (and reused), never freed.
struct TemporaryNode {
  char* path = nullptr;
  volatile sig_atomic_t used = 0;
  volatile sig_atomic_t folder = 0;  // removed with everything in it
  TemporaryNode* next = nullptr;
};
std::atomic<TemporaryNode*> g_temporaries{nullptr};
std::atomic<bool> g_handlers_installed{false};

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// `name` under `parent` and, if it is a folder, all it holds, with system
// calls only (the signal handler may not allocate). Links are removed, never
// followed. Entries are read again until none is left, since removing them
// while reading may skip some.
void remove_tree_at(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return;
  constexpr int kDeepest = 16;  // the packer's own folders are two levels deep
  if (depth >= kDeepest) return;
  const posix::UniqueFd owned = posix::open_folder_at(parent, name);
  if (!owned) return;
  const int dir = owned.get();
  alignas(8) char buffer[4096];
  for (int pass = 0; pass < 64; ++pass) {
    bool found = false;
    ::lseek(dir, 0, SEEK_SET);
    long n;
    while ((n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
      for (long offset = 0; offset < n;) {
        // struct linux_dirent64: inode, offset, record length, type, name.
        const char* record = buffer + offset;
        unsigned short length;
        std::memcpy(&length, record + 16, sizeof length);
        const char* entry = record + 19;
        offset += length;
        if (is_dot_or_dot_dot(entry)) continue;
        found = true;
        remove_tree_at(dir, entry, depth + 1);
      }
    }
    if (!found) break;
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

extern "C" void remove_temporaries(int signal) {
  const int saved = errno;
  for (TemporaryNode* node = g_temporaries.load(); node; node = node->next) {
    if (!node->used) continue;
    if (node->folder) remove_tree_at(AT_FDCWD, node->path, 0);
    else if (::unlink(node->path) != 0) ::rmdir(node->path);
  }
  errno = saved;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void install_cleanup_on_signals() {
  if (g_handlers_installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = remove_temporaries;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal the caller chose to ignore stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

TemporaryHandle register_temporary(const std::string& path, bool folder) {
  // Registration happens on the main thread only; the handler only reads.
  TemporaryNode* node = g_temporaries.load();
  while (node && node->used) node = node->next;
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  if (node) {
    // A free node is skipped by the handler, so its old path can go.
    delete[] std::exchange(node->path, copy);
    node->folder = folder;
    node->used = 1;
    return node;
  }
  node = new TemporaryNode;
  node->path = copy;
  node->folder = folder;
  node->used = 1;
  node->next = g_temporaries.load();
  g_temporaries.store(node);
  return node;
}

void remove_temporary(TemporaryHandle handle) {
  if (!handle) return;
  auto* node = static_cast<TemporaryNode*>(handle);
  if (node->folder) remove_tree_at(AT_FDCWD, node->path, 0);
  else ::unlink(node->path);
  unregister_temporary(handle);
}

void unregister_temporary(TemporaryHandle handle) {
  if (handle) static_cast<TemporaryNode*>(handle)->used = 0;
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &m_previous);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

}  // namespace inspect
