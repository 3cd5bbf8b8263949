// Reading and walking folder trees by descriptors: each folder is opened from
// its parent's descriptor without following links, so renaming a folder
// away and planting a link in its place never leads the walk outside.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace posix {

// One entry of a folder and what fstatat(AT_SYMLINK_NOFOLLOW) says of it.
struct FolderEntry {
  std::string name;
  struct stat st {};
};

// The entries of the folder open as `dirfd`, without "." and "..", sorted by
// name in byte order so that callers do not depend on the file system's
// order. Read from the start through a copy of `dirfd`, which stays open.
// 0, or the errno with no entries; when an entry vanished or could not be
// examined after it was read, its name goes to `failed_entry`.
int list_folder(int dirfd, std::vector<FolderEntry>* entries, std::string* failed_entry = nullptr);

struct WalkEntry {
  std::string path;  // relative to the root, '/'-separated
  const FolderEntry& entry;
  int parent_fd;  // the folder holding the entry, open while the visitor runs
  int depth;      // 0 for the root's own entries
};

enum class WalkStep { Continue, SkipFolder, Stop };

// Where a walk ended: error 0, or the errno and the relative path of the
// folder or entry that could not be read ("" for the root).
struct WalkResult {
  int error = 0;
  std::string path;
  bool stopped = false;  // a visitor returned Stop
  explicit operator bool() const { return error == 0; }
};

// Depth first, in list_folder's order: the visitor sees each entry, and a
// folder's contents follow it unless the visitor returns SkipFolder. Links
// are given as links and never followed. A folder that is no longer the
// one its entry described when it is opened (replaced by a link: ELOOP; by
// another folder: ESTALE) ends the walk with that error.
WalkResult walk_tree(int root_fd, const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace posix
