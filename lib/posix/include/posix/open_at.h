// Opening by descriptor: calls retried over signals (EINTR), and a path
// resolved beneath a folder, so that a link planted in a tree others may
// write cannot lead a writer out of it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string_view>

#include "posix/unique_fd.h"

namespace posix {

// openat(2) with O_CLOEXEC added, retried over EINTR (opening a FIFO or a
// file on a network file system can be interrupted). Invalid, errno set,
// when it fails.
UniqueFd open_at(int dirfd, const char* path, int flags, mode_t mode = 0) noexcept;

// What open_beneath does with a symbolic link on the way or at the end.
enum class Links {
  Refuse,  // fails with ELOOP
  // Followed where openat2 keeps the whole resolution beneath the folder (a
  // link leading out fails with EXDEV); refused as above without openat2,
  // which the one-component-at-a-time walk cannot check.
  FollowBeneath,
};

// Opens `relative`, a '/'-separated path of names, beneath the folder open as
// `dirfd`: openat2(2) with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS (and
// RESOLVE_NO_SYMLINKS unless links are followed), or, where the kernel or a
// sandbox lacks openat2, one component at a time with O_NOFOLLOW |
// O_DIRECTORY. O_CLOEXEC is added, and a path that is absolute or holds an
// empty, "." or ".." component is refused (EINVAL). An empty path opens the
// folder itself.
UniqueFd open_beneath(int dirfd, std::string_view relative, int flags, mode_t mode = 0, Links links = Links::Refuse);

// The folder `name` directly inside `dirfd`, opened without following a link
// (O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); a link there is ELOOP.
UniqueFd open_folder_at(int dirfd, const char* name) noexcept;

// fstatat(2) of `name` inside `dirfd` with AT_SYMLINK_NOFOLLOW: a link is
// described, not its target. 0 or the errno.
int lstat_at(int dirfd, const char* name, struct stat* st) noexcept;

// mkdirat(2), then the folder opened as open_folder_at does. An existing
// folder is opened too (`*created` says which); an existing link is refused
// (ELOOP) rather than followed.
UniqueFd make_folder_at(int dirfd, const char* name, mode_t mode, bool* created = nullptr) noexcept;

}  // namespace posix
