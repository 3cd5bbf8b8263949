// Whole reads and writes: read(2), write(2) and pread(2) repeated over short
// transfers and signals (EINTR) until all bytes are moved.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace posix {

// Until `size` bytes are read, end of file, or an error. `*done` receives the
// bytes moved (fewer than `size` at end of file); the result is 0 or the
// errno that stopped it.
int read_full(int fd, void* buffer, size_t size, size_t* done) noexcept;
// The same at `offset`, without moving the file position.
int pread_full(int fd, void* buffer, size_t size, off_t offset, size_t* done) noexcept;
// Until `size` bytes are written or an error; a write that moves nothing and
// reports nothing gives EIO rather than a loop without end.
int write_full(int fd, const void* buffer, size_t size, size_t* done) noexcept;
// The same at `offset`, without moving the file position.
int pwrite_full(int fd, const void* buffer, size_t size, off_t offset, size_t* done) noexcept;

// One read(2) of what is there (at most `size` bytes), retried over EINTR:
// for streams read as they come rather than in whole buffers. The count, 0
// at end of file, or -1 with errno.
ssize_t read_some(int fd, void* buffer, size_t size) noexcept;

// Exactly `size` bytes or false: an early end of file counts as a failure
// (errno is then 0). For readers of fixed-size records.
bool read_exact(int fd, void* buffer, size_t size) noexcept;
bool write_exact(int fd, const void* buffer, size_t size) noexcept;

}  // namespace posix
