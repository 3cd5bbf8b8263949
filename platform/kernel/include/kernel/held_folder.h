// A folder CreateDirectoryA made is kept open. The file calls resolve a name
// directly inside it through that descriptor, so a folder renamed away and
// replaced by another of the same name (in a temporary directory others may
// write) is never mistaken for ours:
//   - opening or creating (open_shared, GetTempFileNameA, ShellExecuteExA)
//     needs the folder still in place: its path leads to the same device and
//     inode, and it is still owned by us with mode 0700; otherwise the call
//     fails (ERROR_ACCESS_DENIED, or ERROR_FILE_NOT_FOUND when removed);
//   - deleting (DeleteFileA, RemoveDirectoryA) works on our folder wherever
//     it now is, so that nothing of ours is left behind;
//   - once removed, the folder stays known as removed: names in it are not
//     found (ERROR_FILE_NOT_FOUND) rather than looked up by a path that may
//     by now lead to somebody else's folder. CreateDirectoryA under the same
//     name starts afresh.
// Files opened for writing inside it are remembered, so that ShellExecuteExA
// starts only a program the layer wrote there itself.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// What identifies the folder never changes after it is made; the descriptor
// stays open as long as the object lives, removed or not, so a caller
// holding the folder may use `fd` without a lock: it is never closed or
// reused under it.
class HeldFolder {
 public:
  // Takes ownership of `fd`.
  HeldFolder(std::string path, int fd, dev_t dev, ino_t ino);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  const std::string path;  // absolute, no trailing '/'
  const int fd;            // O_DIRECTORY, close-on-exec
  const dev_t dev;
  const ino_t ino;

  // 0 when the folder is still in place and private; else an errno.
  int check_in_place() const;
  bool removed() const;
  void mark_removed();
  void note_written(int file_fd);
  void forget_written(const struct stat& st);  // a file of ours deleted
  bool wrote(const struct stat& st) const;

 private:
  // Guarded by the registry's mutex.
  bool m_removed = false;
  std::set<std::pair<dev_t, ino_t>> m_written;
};

// Takes ownership of `fd`, the folder just made under `posix_path`.
void hold_folder(const std::string& posix_path, int fd);

// A name directly inside a held folder; `folder` is null otherwise.
struct HeldName {
  std::shared_ptr<HeldFolder> folder;
  std::string name;
};
HeldName resolve_held(const std::string& posix_path);
// The held folder that `posix_path` names itself, or null.
std::shared_ptr<HeldFolder> held_folder_at(const std::string& posix_path);

// open(2) (O_CLOEXEC added) of a path, through its held folder when it lies
// in one. `held`, when given, receives that folder. The descriptor, or -errno.
int open_resolved(const std::string& posix_path, int flags, mode_t mode, std::shared_ptr<HeldFolder>* held = nullptr);

// rmdir of a held folder, in place or renamed away; 0 or an errno.
int remove_held_folder(const std::shared_ptr<HeldFolder>& folder);

}  // namespace platform
