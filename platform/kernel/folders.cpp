// Folders, and deleting files.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel_internal.h"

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
  if (mkdir(path.c_str(), 0700) != 0) {
    // A missing folder on the way is a path error on Windows, not a file error.
    platform::set_last_error_from_errno(errno == ENOENT ? ENOTDIR : errno);
    return FALSE;
  }
  // The umask may have taken bits away; the folder is ours, and O_NOFOLLOW
  // makes sure the descriptor is the folder just made.
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0)) {
    int err = errno;
    fd.reset();
    rmdir(path.c_str());
    platform::set_last_error_from_errno(err);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (rmdir(platform::posix_path(lpPathName).c_str()) != 0) {
    platform::set_last_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (unlink(platform::posix_path(lpFileName).c_str()) != 0) {
    platform::set_last_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}
