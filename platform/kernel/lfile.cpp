// The _lcreat/_lopen family. An HFILE is the file's descriptor; only
// descriptors this family opened are accepted, so a stray value never closes
// or writes to a descriptor of someone else.
#include <cerrno>
#include <mutex>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include "kernel/kernel_internal.h"
#include "kernel/module_mapping.h"

namespace platform {
namespace {

std::mutex g_mutex;
std::unordered_set<int> g_open_files;

HFILE register_file(int fd) {
  std::lock_guard lock(g_mutex);
  g_open_files.insert(fd);
  return fd;
}

bool is_open_file(HFILE file) {
  std::lock_guard lock(g_mutex);
  return g_open_files.count(file) != 0;
}

HFILE fail_open(int negative_errno) {
  if (negative_errno == -EWOULDBLOCK) {
    SetLastError(ERROR_SHARING_VIOLATION);
  } else {
    set_last_error_from_errno(-negative_errno);
  }
  return HFILE_ERROR;
}

}  // namespace
}  // namespace platform

// Creates a file, or empties an existing one, open for reading and writing.
// iAttribute 1 (read-only) gives mode 0444, anything else 0644 (less the
// umask); hidden and system have no Linux meaning. After a termination signal
// it fails with ERROR_OPERATION_ABORTED, so an extraction stops at its next
// entry.
HFILE _lcreat(LPCSTR lpPathName, int iAttribute) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  if (platform::termination_requested()) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return HFILE_ERROR;
  }
  mode_t mode = (iAttribute & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  int fd = platform::open_shared(platform::posix_path(lpPathName), O_RDWR | O_CREAT, mode, platform::ShareLock::None,
                                 platform::Truncate::Yes);
  if (fd < 0) return platform::fail_open(fd);
  return platform::register_file(fd);
}

// Opens an existing file from its start: OF_READ, OF_WRITE or OF_READWRITE,
// with a sharing mode kept through flock(2): OF_SHARE_EXCLUSIVE and
// OF_SHARE_DENY_READ take an exclusive lock, OF_SHARE_DENY_WRITE a shared one
// (an exclusive one when opening for writing), OF_SHARE_DENY_NONE and
// compatibility mode none. A conflicting lock gives ERROR_SHARING_VIOLATION.
HFILE _lopen(LPCSTR lpPathName, int iReadWrite) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  int access = iReadWrite & 0x3;
  int share = iReadWrite & 0x70;
  if (access == 0x3 || share > OF_SHARE_DENY_NONE || (iReadWrite & ~0x73) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  bool writes = access != OF_READ;
  int flags = access == OF_READ ? O_RDONLY : access == OF_WRITE ? O_WRONLY : O_RDWR;
  platform::ShareLock lock = platform::ShareLock::None;
  if (share == OF_SHARE_EXCLUSIVE) lock = platform::share_lock_for(writes, false, false);
  if (share == OF_SHARE_DENY_WRITE) lock = platform::share_lock_for(writes, true, false);
  if (share == OF_SHARE_DENY_READ) lock = platform::share_lock_for(writes, false, true);
  int fd = platform::open_shared(platform::posix_path(lpPathName), flags, 0, lock, platform::Truncate::No);
  if (fd < 0) return platform::fail_open(fd);
  return platform::register_file(fd);
}

// Reads up to uBytes, stopping early only at the end of the file; the count
// read, or HFILE_ERROR.
UINT _lread(HFILE hFile, LPVOID lpBuffer, UINT uBytes) {
  if (!platform::is_open_file(hFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<UINT>(HFILE_ERROR);
  }
  size_t done = 0;
  if (int err = platform::read_full(hFile, lpBuffer, uBytes, &done); err != 0) {
    platform::set_last_error_from_errno(err);
    return static_cast<UINT>(HFILE_ERROR);
  }
  return static_cast<UINT>(done);
}

// Writes uBytes, going on after short writes. When the disk fills part way,
// the bytes written are returned (fewer than asked) with the last error set;
// HFILE_ERROR when nothing could be written.
UINT _lwrite(HFILE hFile, LPCCH lpBuffer, UINT uBytes) {
  if (!platform::is_open_file(hFile) || uBytes == static_cast<UINT>(HFILE_ERROR)) {
    SetLastError(platform::is_open_file(hFile) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return static_cast<UINT>(HFILE_ERROR);
  }
  size_t done = 0;
  int err = 0;
  // Bytes of the running module's own image (a payload entry) are copied
  // from its file inside the kernel: no copy through this process, and no
  // page of the image made resident.
  if (!platform::copy_from_module(hFile, lpBuffer, uBytes, &done, &err))
    err = platform::write_full(hFile, lpBuffer, uBytes, &done);
  if (err != 0) {
    platform::set_last_error_from_errno(err);
    if (done == 0) return static_cast<UINT>(HFILE_ERROR);
  }
  return static_cast<UINT>(done);
}

// Closes the file; 0, or HFILE_ERROR for a value that is not an open file.
HFILE _lclose(HFILE hFile) {
  {
    std::lock_guard lock(platform::g_mutex);
    if (platform::g_open_files.erase(hFile) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return HFILE_ERROR;
    }
  }
  if (close(hFile) != 0 && errno != EINTR) {
    platform::set_last_error_from_errno(errno);
    return HFILE_ERROR;
  }
  return 0;
}
