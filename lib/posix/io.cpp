#include "posix/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "posix/unique_fd.h"

namespace posix {

void UniqueFd::reset(int fd) noexcept {
  int old = std::exchange(m_fd, fd);
  if (old < 0) return;
  int saved = errno;
  ::close(old);
  errno = saved;
}

bool UniqueFd::close() noexcept {
  int old = std::exchange(m_fd, -1);
  // EINTR from close(2) still leaves the descriptor closed on Linux.
  return old < 0 || ::close(old) == 0 || errno == EINTR;
}

UniqueDir UniqueDir::scan(int dirfd) noexcept {
  UniqueFd copy(fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  DIR* dir = copy ? fdopendir(copy.get()) : nullptr;
  if (dir) copy.release();  // closedir closes it
  return UniqueDir(dir);
}

void UniqueDir::reset() noexcept {
  if (m_dir) closedir(m_dir);
  m_dir = nullptr;
}

namespace {

// `step` moves bytes from `total` on; the loop around it is the same for
// every call: EINTR retried, short transfers continued.
template <typename Step>
int transfer(size_t size, size_t* done, bool zero_is_end, Step step) noexcept {
  size_t total = 0;
  int err = 0;
  while (total < size) {
    ssize_t n = step(total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) {
      if (!zero_is_end) err = EIO;
      break;
    }
    total += static_cast<size_t>(n);
  }
  *done = total;
  return err;
}

}  // namespace

int read_full(int fd, void* buffer, size_t size, size_t* done) noexcept {
  return transfer(size, done, true, [&](size_t at) { return ::read(fd, static_cast<char*>(buffer) + at, size - at); });
}

int pread_full(int fd, void* buffer, size_t size, off_t offset, size_t* done) noexcept {
  return transfer(size, done, true, [&](size_t at) {
    return ::pread(fd, static_cast<char*>(buffer) + at, size - at, offset + static_cast<off_t>(at));
  });
}

int write_full(int fd, const void* buffer, size_t size, size_t* done) noexcept {
  return transfer(size, done, false,
                  [&](size_t at) { return ::write(fd, static_cast<const char*>(buffer) + at, size - at); });
}

int pwrite_full(int fd, const void* buffer, size_t size, off_t offset, size_t* done) noexcept {
  return transfer(size, done, false, [&](size_t at) {
    return ::pwrite(fd, static_cast<const char*>(buffer) + at, size - at, offset + static_cast<off_t>(at));
  });
}

ssize_t read_some(int fd, void* buffer, size_t size) noexcept {
  ssize_t n;
  do n = ::read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

bool read_exact(int fd, void* buffer, size_t size) noexcept {
  size_t done = 0;
  int err = read_full(fd, buffer, size, &done);
  errno = err;
  return err == 0 && done == size;
}

bool write_exact(int fd, const void* buffer, size_t size) noexcept {
  size_t done = 0;
  int err = write_full(fd, buffer, size, &done);
  errno = err;
  return err == 0 && done == size;
}

}  // namespace posix
