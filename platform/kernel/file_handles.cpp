// CreateFileA and the calls on its handles, through the handle table.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel_internal.h"
#include "posix/io.h"

namespace platform {
namespace {

// Maps the Win32 file calls onto POSIX descriptors. CreateFileA translates access, sharing and
// disposition into an open_shared call, then wraps the descriptor in an object that the handle
// table owns. The read, write and size calls turn the handle back into that descriptor through
// file_fd, and closing the handle destroys the object and with it the descriptor. Failures are
// reported through the return value and the last error.
class FileObject final : public KernelObject {
 public:
  explicit FileObject(int fd) : m_fd(fd) {}
  int fd() const { return m_fd.get(); }

 private:
  posix::UniqueFd m_fd;
};

// Gives -1 when the handle yields no FileObject. The descriptor is only borrowed: the object still
// owns it, so callers must not close it.
int file_fd(HANDLE handle) {
  FileObject* file = lookup_handle_as<FileObject>(handle);
  return file ? file->fd() : -1;
}

}  // namespace
}  // namespace platform

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  using platform::Truncate;
  if (!lpFileName || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  bool reads = (dwDesiredAccess & GENERIC_READ) != 0;
  bool writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
  bool may_create = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
                    dwCreationDisposition == OPEN_ALWAYS;
  if (dwCreationDisposition == TRUNCATE_EXISTING && !writes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Once termination is requested, a disposition that could create a file is refused even if the
  // file already exists; OPEN_EXISTING and TRUNCATE_EXISTING still go through.
  if (may_create && platform::termination_requested()) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return INVALID_HANDLE_VALUE;
  }
  // Asking for neither read nor write access also ends up as O_RDONLY.
  int flags = writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
  // With only FILE_SHARE_READ set, a reader takes the shared lock and a writer the exclusive one;
  // with both share bits set, neither holds a lock.
  platform::ShareLock lock =
      platform::share_lock_for(writes, (dwShareMode & FILE_SHARE_READ) != 0, (dwShareMode & FILE_SHARE_WRITE) != 0);
  std::string path = platform::posix_path(lpFileName);
  // Passed apart from the flags because open_shared empties the file only after its lock is
  // granted, so a sharing violation leaves the contents intact.
  Truncate truncate = (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING)
                          ? Truncate::Yes
                          : Truncate::No;

  int fd = -1;
  bool existed = false;
  if (dwCreationDisposition == CREATE_NEW) {
    fd = platform::open_shared(path, flags | O_CREAT | O_EXCL, 0644, lock, Truncate::No);
  } else if (may_create) {
    // Try to create first so that "it existed" is known without a race.
    fd = platform::open_shared(path, flags | O_CREAT | O_EXCL, 0644, lock, Truncate::No);
    if (fd == -EEXIST) {
      existed = true;
      fd = platform::open_shared(path, flags, 0, lock, truncate);
    }
  } else {
    fd = platform::open_shared(path, flags, 0, lock, truncate);
  }
  // open_shared returns a negated errno; EWOULDBLOCK comes from its non-blocking flock when
  // another open holds a conflicting lock.
  if (fd < 0) {
    if (fd == -EWOULDBLOCK) {
      SetLastError(ERROR_SHARING_VIOLATION);
    } else if (fd == -EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      platform::set_last_error_from_errno(-fd);
    }
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = platform::insert_handle(std::make_unique<platform::FileObject>(fd));
  // Set on success too: ERROR_ALREADY_EXISTS is how a caller of CREATE_ALWAYS or OPEN_ALWAYS
  // learns that the file was there before.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  int fd = platform::file_fd(hFile);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A null buffer is accepted only for a zero-byte request.
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t done = 0;
  int err = platform::file_fault(platform::FileCall::Read, nullptr);
  if (err == 0) err = posix::read_full(fd, lpBuffer, nNumberOfBytesToRead, &done);
  // Stored before the error check, so a transfer that fails midway still reports the bytes it
  // moved.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(done);
  if (err != 0) {
    platform::set_last_error_from_errno(err);
    return FALSE;
  }
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  int fd = platform::file_fd(hFile);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t done = 0;
  // An injected fault replaces the transfer, leaving the count at 0.
  int err = platform::file_fault(platform::FileCall::Write, nullptr);
  if (err == 0) err = posix::write_full(fd, lpBuffer, nNumberOfBytesToWrite, &done);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(done);
  if (err != 0) {
    platform::set_last_error_from_errno(err);
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  int fd = platform::file_fd(hFile);
  struct stat st {};
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (fstat(fd, &st) != 0) {
    platform::set_last_error_from_errno(errno);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  // A size of 0x1FFFFFFFF gives high 1 and low 0xFFFFFFFF, the same value as the failure return;
  // clearing the last error lets the caller tell them apart.
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return low;
}
