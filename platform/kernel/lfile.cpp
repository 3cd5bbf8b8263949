// The _lcreat/_lopen family. An HFILE is the file's descriptor; only
// descriptors this family opened are accepted, so a stray value never closes
// or writes to a descriptor of someone else.
#include <cerrno>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "kernel_internal.h"
#include "module_mapping.h"
#include "posix/io.h"

namespace platform {
namespace {

// Guards g_open_files only and is released before any read, write or close, so slow I/O on one
// file does not hold up calls on another.
std::mutex g_mutex;
std::set<int> g_open_files;

HFILE register_file(int fd) {
  std::lock_guard lock(g_mutex);
  g_open_files.insert(fd);
  return fd;
}

bool is_open_file(HFILE file) {
  std::lock_guard lock(g_mutex);
  return g_open_files.count(file) != 0;
}

// Takes the -errno that open_shared returns. A share-lock conflict is singled out because the
// general table would turn EWOULDBLOCK into ERROR_LOCK_VIOLATION, whereas a refused open reports
// ERROR_SHARING_VIOLATION.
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

HFILE _lcreat(LPCSTR lpPathName, int iAttribute) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  // Checked before the open, so a refused call neither creates a file nor empties an existing one.
  if (platform::termination_requested()) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return HFILE_ERROR;
  }
  // The mode counts only when the file is created; even with 0444 the descriptor returned here can
  // be written.
  mode_t mode = (iAttribute & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  int fd = platform::open_shared(platform::posix_path(lpPathName), O_RDWR | O_CREAT, mode, platform::ShareLock::None,
                                 platform::Truncate::Yes);
  if (fd < 0) return platform::fail_open(fd);
  return platform::register_file(fd);
}

HFILE _lopen(LPCSTR lpPathName, int iReadWrite) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  // With no other bits allowed, any flag beyond access and sharing is refused. For example, 0x22
  // (OF_READWRITE with OF_SHARE_DENY_WRITE) opens O_RDWR and, because it writes, takes an
  // exclusive lock.
  std::optional<platform::OpenStyle> style = platform::decode_open_style(static_cast<unsigned>(iReadWrite), 0);
  if (!style) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return HFILE_ERROR;
  }
  bool writes = style->access != OF_READ;
  int flags = style->access == OF_READ ? O_RDONLY : style->access == OF_WRITE ? O_WRONLY : O_RDWR;
  int fd =
      platform::open_shared(platform::posix_path(lpPathName), flags, 0, style->lock(writes), platform::Truncate::No);
  if (fd < 0) return platform::fail_open(fd);
  return platform::register_file(fd);
}

UINT _lread(HFILE hFile, LPVOID lpBuffer, UINT uBytes) {
  if (!platform::is_open_file(hFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<UINT>(HFILE_ERROR);
  }
  size_t done = 0;
  int err = platform::file_fault(platform::FileCall::Read, nullptr);
  if (err == 0) err = posix::read_full(hFile, lpBuffer, uBytes, &done);
  // An error discards the count even if some bytes arrived; a short count, or 0, therefore means
  // end of file.
  if (err != 0) {
    platform::set_last_error_from_errno(err);
    return static_cast<UINT>(HFILE_ERROR);
  }
  return static_cast<UINT>(done);
}

UINT _lwrite(HFILE hFile, LPCCH lpBuffer, UINT uBytes) {
  // A count of 0xFFFFFFFF is refused because writing it in full would return the same value as
  // HFILE_ERROR.
  if (!platform::is_open_file(hFile) || uBytes == static_cast<UINT>(HFILE_ERROR)) {
    SetLastError(platform::is_open_file(hFile) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return static_cast<UINT>(HFILE_ERROR);
  }
  size_t done = 0;
  int err = platform::file_fault(platform::FileCall::Write, nullptr);
  // Bytes of the running module's own image (a payload entry) are copied
  // from its file inside the kernel: no copy through this process, and no
  // page of the image made resident.
  if (err == 0 && !platform::copy_from_module(hFile, lpBuffer, uBytes, &done, &err))
    err = posix::write_full(hFile, lpBuffer, uBytes, &done);
  // A partial write returns its count with the last error set: 4096 of 10000 bytes before ENOSPC
  // gives 4096 and ERROR_DISK_FULL. Callers must compare the count with what they asked for.
  if (err != 0) {
    platform::set_last_error_from_errno(err);
    if (done == 0) return static_cast<UINT>(HFILE_ERROR);
  }
  return static_cast<UINT>(done);
}

HFILE _lclose(HFILE hFile) {
  {
    std::lock_guard lock(platform::g_mutex);
    // Unregistered before close, since the number may be reused at once by another open, whose
    // fresh entry a later erase would remove.
    if (platform::g_open_files.erase(hFile) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return HFILE_ERROR;
    }
  }
  // On Linux the descriptor is gone even after EINTR, so that counts as closed and is not retried.
  if (close(hFile) != 0 && errno != EINTR) {
    platform::set_last_error_from_errno(errno);
    return HFILE_ERROR;
  }
  return 0;
}
