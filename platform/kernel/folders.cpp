// Folders, and deleting files.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel_internal.h"
#include "posix/open_at.h"

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  if (!lpPathName || !*lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (platform::termination_requested()) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return FALSE;
  }
  std::string path = platform::posix_path(lpPathName);
  if (int err = platform::file_fault(platform::FileCall::MakeFolder, path.c_str()); err != 0) {
    platform::set_last_error_from_errno(err);
    return FALSE;
  }
  // A folder inside a held one is made through its descriptor, and only
  // while that one is still in place.
  platform::HeldName inside = platform::resolve_held(path);
  int dirfd = AT_FDCWD;
  std::string name = path;
  if (inside.folder) {
    if (int err = inside.folder->check_in_place(); err != 0) {
      platform::set_last_error_from_errno(err == ENOENT ? ENOTDIR : err);
      return FALSE;
    }
    dirfd = inside.folder->fd;
    name = inside.name;
  }
  if (mkdirat(dirfd, name.c_str(), 0700) != 0) {
    // A missing folder on the way is a path error on Windows, not a file error.
    platform::set_last_error_from_errno(errno == ENOENT ? ENOTDIR : errno);
    return FALSE;
  }
  // The umask may have taken bits away; the folder is ours, and O_NOFOLLOW
  // makes sure the descriptor is the folder just made.
  posix::UniqueFd fd = posix::open_folder_at(dirfd, name.c_str());
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0)) {
    int err = errno;
    fd.reset();
    unlinkat(dirfd, name.c_str(), AT_REMOVEDIR);
    platform::set_last_error_from_errno(err);
    return FALSE;
  }
  // Kept open: later calls for names inside go through this descriptor.
  platform::hold_folder(path, fd.release());
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string path = platform::posix_path(lpPathName);
  int err = 0;
  if (auto held = platform::held_folder_at(path)) {
    err = platform::remove_held_folder(held);
  } else if (platform::HeldName inside = platform::resolve_held(path); inside.folder) {
    err = inside.folder->removed()                                              ? ENOENT
          : unlinkat(inside.folder->fd, inside.name.c_str(), AT_REMOVEDIR) == 0 ? 0
                                                                                : errno;
  } else if (rmdir(path.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
    platform::set_last_error_from_errno(err);
    return FALSE;
  }
  return TRUE;
}

// Deletes a file (a link itself, not its target). A folder is refused with
// ERROR_ACCESS_DENIED, as on Windows.
BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string path = platform::posix_path(lpFileName);
  platform::HeldName inside = platform::resolve_held(path);
  int rc;
  if (!inside.folder) {
    rc = unlink(path.c_str());
  } else if (inside.folder->removed()) {
    rc = -1;
    errno = ENOENT;
  } else {
    // A file of ours that goes is forgotten, so that a file made later on
    // the same inode number is never taken for one the layer wrote.
    struct stat st {};
    const bool known = fstatat(inside.folder->fd, inside.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    rc = unlinkat(inside.folder->fd, inside.name.c_str(), 0);
    if (rc == 0 && known && st.st_nlink <= 1) inside.folder->forget_written(st);
  }
  if (rc != 0) {
    platform::set_last_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}
