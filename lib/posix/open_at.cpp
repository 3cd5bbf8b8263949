#include "posix/open_at.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#ifndef SYS_openat2
#define SYS_openat2 437  // the same number on every architecture
#endif

namespace posix {
namespace {

// Each component a name: no empty, "." or ".." component, not absolute.
bool is_relative_path(std::string_view path) {
  if (path.empty()) return true;
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

int openat2_retried(int dirfd, const char* path, int flags, mode_t mode, Links links) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a mode unless the open can create.
  // (O_TMPFILE holds O_DIRECTORY's bit, so it is compared whole.)
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == Links::Refuse ? RESOLVE_NO_SYMLINKS : 0);
  long fd;
  do fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// Kernels before 5.6 have no openat2; container sandboxes that do not know
// it answer EPERM instead of ENOSYS.
bool lacks_openat2(int err) { return err == ENOSYS || err == EPERM; }

UniqueFd open_by_components(int dirfd, std::string_view relative, int flags, mode_t mode) {
  if (relative.empty()) return open_at(dirfd, ".", flags, mode);
  UniqueFd current;
  int at = dirfd;
  for (size_t start = 0;;) {
    size_t slash = relative.find('/', start);
    std::string part(relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return open_at(at, part.c_str(), flags | O_NOFOLLOW, mode);
    UniqueFd next = open_folder_at(at, part.c_str());
    if (!next) return next;
    current = std::move(next);
    at = current.get();
    start = slash + 1;
  }
}

}  // namespace

UniqueFd open_at(int dirfd, const char* path, int flags, mode_t mode) noexcept {
  int fd;
  do fd = ::openat(dirfd, path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return UniqueFd(fd);
}

UniqueFd open_beneath(int dirfd, std::string_view relative, int flags, mode_t mode, Links links) {
  if (!is_relative_path(relative)) {
    errno = EINVAL;
    return UniqueFd();
  }
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  int fd = openat2_retried(dirfd, path.c_str(), flags, mode, links);
  if (fd >= 0 || !lacks_openat2(errno)) return UniqueFd(fd);
  return open_by_components(dirfd, relative, flags, mode);
}

UniqueFd open_folder_at(int dirfd, const char* name) noexcept {
  UniqueFd fd = open_at(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  // O_DIRECTORY is checked first and calls a link "not a directory"; a link
  // is ELOOP here, as openat2 says it.
  struct stat st;
  if (!fd && errno == ENOTDIR && lstat_at(dirfd, name, &st) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
  return fd;
}

int lstat_at(int dirfd, const char* name, struct stat* st) noexcept {
  return ::fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

UniqueFd make_folder_at(int dirfd, const char* name, mode_t mode, bool* created) noexcept {
  const bool made = ::mkdirat(dirfd, name, mode) == 0;
  if (created) *created = made;
  if (!made && errno != EEXIST) return UniqueFd();
  return open_folder_at(dirfd, name);
}

}  // namespace posix
