// Folders made by CreateDirectoryA stay open, and the file calls for names
// directly inside them go through that descriptor (openat and friends). A
// temporary directory that others may write lets them rename such a folder
// away and plant one of the same name; by descriptor, the layer keeps
// working in the folder it made, and it refuses to open or start anything
// under a path that no longer leads there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <mutex>

#include "kernel_internal.h"
#include "posix/open_at.h"

namespace platform {
namespace {

// Enough for every folder a program of this kind makes; beyond it the oldest
// is let go (its names are then used by path again).
constexpr size_t kMaxHeldFolders = 64;

struct Registry {
  std::mutex mutex;
  std::deque<std::shared_ptr<HeldFolder>> folders;
};

Registry& registry() {
  static Registry* state = new Registry;  // used from atexit handlers too
  return *state;
}

// Absolute, without repeated or trailing separators, so that one folder has
// one key. Dot components are left alone: a name that goes up and down is
// not recognised as inside a held folder and is refused by the caller's
// open only if it leads somewhere it may not.
std::string folder_key(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return {};
    absolute = std::string(cwd) + "/" + absolute;
  }
  std::string key;
  for (char c : absolute) {
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += c;
  }
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::shared_ptr<HeldFolder> find_folder(Registry& r, const std::string& key) {
  for (const auto& folder : r.folders) {
    if (folder->path == key) return folder;
  }
  return nullptr;
}

}  // namespace

HeldFolder::HeldFolder(std::string path, int fd, dev_t dev, ino_t ino)
    : path(std::move(path)), fd(fd), dev(dev), ino(ino) {}

HeldFolder::~HeldFolder() { close(fd); }

bool HeldFolder::removed() const {
  std::lock_guard lock(registry().mutex);
  return m_removed;
}

void HeldFolder::mark_removed() {
  std::lock_guard lock(registry().mutex);
  m_removed = true;
}

int HeldFolder::check_in_place() const {
  if (removed()) return ENOENT;
  struct stat held {};
  if (fstat(fd, &held) != 0) return errno;
  // Removed (a folder is only removed empty), or no longer private to us.
  if (held.st_nlink == 0) return ENOENT;
  if (held.st_uid != geteuid() || (held.st_mode & 07777) != 0700) return EACCES;
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0) return errno == ENOENT ? ENOENT : errno;
  if (!S_ISDIR(named.st_mode) || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return EACCES;
  return 0;
}

void HeldFolder::note_written(int file_fd) {
  struct stat st {};
  if (fstat(file_fd, &st) != 0) return;
  std::lock_guard lock(registry().mutex);
  m_written.insert({st.st_dev, st.st_ino});
}

void HeldFolder::forget_written(const struct stat& st) {
  std::lock_guard lock(registry().mutex);
  m_written.erase({st.st_dev, st.st_ino});
}

bool HeldFolder::wrote(const struct stat& st) const {
  std::lock_guard lock(registry().mutex);
  return m_written.count({st.st_dev, st.st_ino}) != 0;
}

void hold_folder(const std::string& posix_path, int fd) {
  std::string key = folder_key(posix_path);
  struct stat st {};
  if (key.empty() || fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  auto folder = std::make_shared<HeldFolder>(std::move(key), fd, st.st_dev, st.st_ino);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A folder made again under the same name replaces the one held before.
  for (auto it = r.folders.begin(); it != r.folders.end(); ++it) {
    if ((*it)->path == folder->path) {
      r.folders.erase(it);
      break;
    }
  }
  if (r.folders.size() >= kMaxHeldFolders) r.folders.pop_front();
  r.folders.push_back(std::move(folder));
}

HeldName resolve_held(const std::string& posix_path) {
  HeldName result;
  std::string key = folder_key(posix_path);
  size_t slash = key.rfind('/');
  if (key.empty() || slash == std::string::npos || slash + 1 >= key.size()) return result;
  std::string name = key.substr(slash + 1);
  if (name == "." || name == "..") return result;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  result.folder = find_folder(r, key.substr(0, slash == 0 ? 1 : slash));
  if (result.folder) result.name = std::move(name);
  return result;
}

std::shared_ptr<HeldFolder> held_folder_at(const std::string& posix_path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return find_folder(r, folder_key(posix_path));
}

int open_resolved(const std::string& posix_path, int flags, mode_t mode, std::shared_ptr<HeldFolder>* held) {
  if (int err = file_fault(FileCall::Open, posix_path.c_str()); err != 0) return -err;
  HeldName resolved = resolve_held(posix_path);
  if (!resolved.folder) {
    int fd = open(posix_path.c_str(), flags | O_CLOEXEC, mode);
    return fd >= 0 ? fd : -errno;
  }
  if (int err = resolved.folder->check_in_place(); err != 0) return -err;
  int fd = openat(resolved.folder->fd, resolved.name.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  if ((flags & (O_CREAT | O_WRONLY | O_RDWR)) != 0) resolved.folder->note_written(fd);
  if (held) *held = resolved.folder;
  return fd;
}

int remove_held_folder(const std::shared_ptr<HeldFolder>& folder) {
  if (folder->removed()) return ENOENT;
  int err = 0;
  if (folder->check_in_place() == 0) {
    if (rmdir(folder->path.c_str()) != 0) err = errno;
  } else {
    // Renamed away: it is still ours and still to be removed. Renaming keeps
    // a folder on its file system and, in practice, in its directory, so it
    // is looked for there by its inode.
    std::string parent = folder->path.substr(0, folder->path.rfind('/'));
    posix::UniqueFd parent_fd = posix::open_at(AT_FDCWD, parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY);
    posix::UniqueDir scan = parent_fd ? posix::UniqueDir::scan(parent_fd.get()) : posix::UniqueDir();
    err = ENOENT;
    if (scan) {
      while (dirent* d = readdir(scan.get())) {
        if (d->d_ino != folder->ino) continue;
        struct stat st {};
        if (posix::lstat_at(parent_fd.get(), d->d_name, &st) != 0) continue;
        if (!S_ISDIR(st.st_mode) || st.st_dev != folder->dev || st.st_ino != folder->ino) continue;
        err = unlinkat(parent_fd.get(), d->d_name, AT_REMOVEDIR) == 0 ? 0 : errno;
        break;
      }
    }
  }
  // Kept as removed: a later call by the same names must not fall back to
  // the path, which may by now name somebody else's folder. The descriptor
  // stays open until the folder is let go, so a call that took it before
  // the removal never works through a closed or reused one.
  if (err == 0) folder->mark_removed();
  return err;
}

}  // namespace platform
