/*
 * Lists folders and walks trees through open descriptors instead of full paths. list_folder reads
 * one folder with the status of its entries; Walker calls it for each folder, shows every entry to
 * the visitor and then descends through a descriptor opened from the parent's. An error or a Stop
 * passes up through the recursion as false, with the reason kept in the shared result.
 */
#include "posix/dir_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "posix/open_at.h"
#include "posix/unique_fd.h"

namespace posix {

int list_folder(int dirfd, std::vector<FolderEntry>* entries, std::string* failed_entry) {
  entries->clear();
  if (failed_entry) failed_entry->clear();
  auto fail = [entries](int err) {
    entries->clear();
    return err;
  };
  UniqueDir dir = UniqueDir::scan(dirfd);
  if (!dir) return errno;
  // The copy shares dirfd's position: start from the beginning whatever a
  // reader of dirfd did before.
  rewinddir(dir.get());
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared before each call
    // tells them apart.
    errno = 0;
    struct dirent* e = readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return fail(errno);
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    FolderEntry entry;
    entry.name = e->d_name;
    if (int err = lstat_at(dirfd, e->d_name, &entry.st); err != 0) {
      if (failed_entry) *failed_entry = entry.name;
      return fail(err);
    }
    entries->push_back(std::move(entry));
  }
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return 0;
}

namespace {

struct Walker {
  const std::function<WalkStep(const WalkEntry&)>& visit;
  WalkResult result;

  // False once the walk ends, with `result` saying why.
  bool folder(int fd, const std::string& path, int depth) {
    std::vector<FolderEntry> entries;
    std::string failed;
    // The path names the entry when one is to blame, otherwise the folder: a failure on b inside a
    // gives a/b, on a itself just a.
    if (int err = list_folder(fd, &entries, &failed); err != 0)
      return fail(err, failed.empty() ? path : path.empty() ? failed : path + "/" + failed);
    for (const FolderEntry& entry : entries) {
      const std::string child = path.empty() ? entry.name : path + "/" + entry.name;
      WalkStep step = visit(WalkEntry{child, entry, fd, depth});
      if (step == WalkStep::Stop) {
        result.stopped = true;
        return false;
      }
      if (step == WalkStep::SkipFolder || !S_ISDIR(entry.st.st_mode)) continue;
      UniqueFd sub = open_folder_at(fd, entry.name.c_str());
      if (!sub) return fail(errno, child);
      struct stat now {};
      if (fstat(sub.get(), &now) != 0) return fail(errno, child);
      // The name may have come to mean another folder since it was listed. Device and inode
      // together identify the one the visitor was shown.
      if (now.st_dev != entry.st.st_dev || now.st_ino != entry.st.st_ino) return fail(ESTALE, child);
      // sub stays open until its whole subtree is done, so the walk holds one descriptor per level
      // of depth.
      if (!folder(sub.get(), child, depth + 1)) return false;
    }
    return true;
  }

  bool fail(int err, const std::string& path) {
    result.error = err;
    result.path = path;
    return false;
  }
};

}  // namespace

WalkResult walk_tree(int root_fd, const std::function<WalkStep(const WalkEntry&)>& visit) {
  Walker walker{visit, {}};
  walker.folder(root_fd, "", 0);
  return walker.result;
}

}  // namespace posix
