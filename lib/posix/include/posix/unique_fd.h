// Owners of raw POSIX resources, so that every path out of a function closes
// what it opened exactly once.
#pragma once

#include <dirent.h>

#include <utility>

namespace posix {

// One file descriptor; -1 means none. close(2) errors are ignored: on Linux
// the descriptor is gone either way, and retrying could close another's.
// Closing leaves errno as it was, so a failed call's errno survives the
// owner going out of scope on the error path.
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
  void reset(int fd = -1) noexcept;
  // Closes the descriptor now and says whether close(2) reported success,
  // for writers whose last error may only show at close (NFS, quotas).
  bool close() noexcept;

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

  // A stream over the directory open as `dirfd`, on a copy of the descriptor
  // (dirfd stays open; the two share one read position); invalid, with errno
  // set and nothing left open, when that fails.
  static UniqueDir scan(int dirfd) noexcept;

  DIR* get() const { return m_dir; }
  explicit operator bool() const { return m_dir != nullptr; }
  void reset() noexcept;

 private:
  DIR* m_dir = nullptr;
};

}  // namespace posix
