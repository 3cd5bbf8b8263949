// Owners of raw POSIX resources, so that every path out of a function closes
// what it opened exactly once.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace platform {

// One file descriptor; -1 means none. close(2) errors are ignored: on Linux
// the descriptor is gone either way, and retrying could close another's.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(m_fd, -1); }
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1) {
    int old = std::exchange(m_fd, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int m_fd = -1;
};

// A directory stream for readdir(3); closedir when the owner goes.
class UniqueDir {
 public:
  UniqueDir() = default;
  explicit UniqueDir(DIR* dir) : m_dir(dir) {}
  UniqueDir(UniqueDir&& other) noexcept : m_dir(std::exchange(other.m_dir, nullptr)) {}
  UniqueDir& operator=(UniqueDir&& other) noexcept {
    if (this != &other) {
      reset();
      m_dir = std::exchange(other.m_dir, nullptr);
    }
    return *this;
  }
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() { reset(); }

  // A stream over the directory open as `dirfd`, on a descriptor of its own
  // (dirfd stays open and keeps its position); invalid when that fails.
  static UniqueDir scan(int dirfd) {
    UniqueFd copy(fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    DIR* dir = copy ? fdopendir(copy.get()) : nullptr;
    if (dir) copy.release();  // closedir closes it
    return UniqueDir(dir);
  }

  DIR* get() const { return m_dir; }
  explicit operator bool() const { return m_dir != nullptr; }
  void reset() {
    if (m_dir) closedir(m_dir);
    m_dir = nullptr;
  }

 private:
  DIR* m_dir = nullptr;
};

}  // namespace platform
