// The destination of an installation, held open, and every path below it
// walked from descriptors: no symbolic link is followed on the way (one
// another user planted would lead a write elsewhere), and a folder this run
// made is used by the descriptor it was made with, or, when too many are
// open, reopened and checked to be the same folder (device and inode).
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "posix/unique_fd.h"

namespace setup {

class TreeRoot {
 public:
  TreeRoot() = default;
  TreeRoot(TreeRoot&&) noexcept = default;
  TreeRoot& operator=(TreeRoot&&) noexcept = default;
  TreeRoot(const TreeRoot&) = delete;
  TreeRoot& operator=(const TreeRoot&) = delete;

  // Opens `path`, creating it and its missing parents (0755) first; the
  // folders made are appended to `made`, outermost first, when given.
  bool open(const std::string& path, std::string& error, std::vector<std::string>* made = nullptr);
  // Opens `path` only when it exists; false with errno ENOENT when it does not.
  bool open_existing(const std::string& path, std::string& error);
  int fd() const { return m_fd.get(); }

  // A descriptor of the folder `rel` ("" is the root itself), or an invalid
  // one with `error`. With `create`, missing folders are made (0700 until
  // their modes are given) and their paths appended to `created`. A link on
  // the way is refused, and so is a folder this run made that has been
  // replaced since.
  posix::UniqueFd open_folder(const std::string& rel, bool create, std::vector<std::string>* created,
                              std::string& error) const;
  // lstat of `rel` below the root; false when it does not exist or cannot be reached.
  bool lookup(const std::string& rel, struct stat& st) const;
  // Whether `st` describes the folder `rel` as this run made it; true for a
  // folder this run did not make.
  bool is_as_made(const std::string& rel, const struct stat& st) const;

 private:
  struct Made {
    dev_t dev = 0;
    ino_t ino = 0;
    posix::UniqueFd fd;  // held while descriptors last
  };
  posix::UniqueFd m_fd;
  // The folders this run made, by path. Filled while installing through a
  // const root, as a cache of what was made is no change to the destination.
  mutable std::map<std::string, Made> m_made;
  mutable size_t m_held = 0;
};

// Why installing below `path` would let another user change what is
// installed, as sudo and ssh judge their configuration paths: a folder on
// the way, from / down to the deepest existing part of `path`, that is not
// sticky and that a user other than this one (and root) can write; "" when
// there is none.
std::string FolderOnTheWayProblem(const std::string& path);

}  // namespace setup
