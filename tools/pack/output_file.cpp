#include "output_file.h"

#include "mapped_file.h"
#include "posix/io.h"
#include "posix/open_at.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>

namespace pack {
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

std::string random_suffix() {
  static std::mt19937_64 generator{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

void unregister_temporary(TemporaryHandle handle) {
  if (handle) static_cast<TemporaryNode*>(handle)->used = 0;
}

Result<OutputFile> OutputFile::create(const std::string& target, mode_t mode) {
  install_cleanup_on_signals();
  OutputFile file;
  file.m_target = target;
  const std::string prefix = folder_of(target) + "/." + base_of(target) + ".";
  // A signal between creating the file and registering it would leave the
  // file behind: the two happen with the cleanup signals held back.
  sigset_t held, previous;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous);
  int error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    file.m_temp = prefix + random_suffix() + ".tmp";
    file.m_fd = posix::open_at(AT_FDCWD, file.m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (file.m_fd || (error = errno) != EEXIST) break;
  }
  if (file.m_fd) file.m_slot = register_temporary(file.m_temp);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!file.m_fd) {
    file.m_temp.clear();
    if (error != EEXIST) return fail(target + ": " + errno_text(error));
    return fail(target + ": could not create a temporary file beside it");
  }
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_holes(other.m_holes),
      m_slot(std::exchange(other.m_slot, nullptr)),
      m_target(std::move(other.m_target)),
      m_temp(std::move(other.m_temp)) {
  other.m_temp.clear();
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  m_fd.reset();
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
  unregister_temporary(std::exchange(m_slot, nullptr));
}

Status OutputFile::write(std::span<const uint8_t> bytes) {
  if (!posix::write_exact(m_fd.get(), bytes.data(), bytes.size())) return fail(m_target + ": " + errno_text(errno));
  return success();
}

Status OutputFile::skip_zeros(uint64_t bytes) {
  if (bytes == 0) return success();
  if (::lseek(m_fd.get(), static_cast<off_t>(bytes), SEEK_CUR) < 0) return fail(m_target + ": " + errno_text(errno));
  m_holes = true;
  return success();
}

Status OutputFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  if (int err = posix::pwrite_full(m_fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset), &done); err != 0)
    return fail(m_target + ": " + errno_text(err));
  return success();
}

Status OutputFile::commit() {
  // A skip at the end moved the position only: the size must follow it.
  if (m_holes) {
    const off_t end = ::lseek(m_fd.get(), 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(m_fd.get(), end) != 0) return fail(m_target + ": " + errno_text(errno));
  }
  if (::fsync(m_fd.get()) != 0 && errno != EINVAL) return fail(m_target + ": " + errno_text(errno));
  if (!m_fd.close()) return fail(m_target + ": " + errno_text(errno));
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return fail(m_target + ": " + errno_text(errno));
  m_temp.clear();
  unregister_temporary(std::exchange(m_slot, nullptr));
  return success();
}

}  // namespace pack
