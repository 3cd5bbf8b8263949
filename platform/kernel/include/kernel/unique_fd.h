// Owners of raw POSIX resources, so that every path out of a function closes
// what it opened exactly once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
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

// One mmap(2) region; unmapped when the owner goes.
class UniqueMapping {
 public:
  UniqueMapping() = default;
  UniqueMapping(void* base, size_t size) : m_base(base == MAP_FAILED ? nullptr : base), m_size(size) {}
  UniqueMapping(UniqueMapping&& other) noexcept
      : m_base(std::exchange(other.m_base, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
  UniqueMapping& operator=(UniqueMapping&& other) noexcept {
    if (this != &other) {
      reset();
      m_base = std::exchange(other.m_base, nullptr);
      m_size = std::exchange(other.m_size, 0);
    }
    return *this;
  }
  UniqueMapping(const UniqueMapping&) = delete;
  UniqueMapping& operator=(const UniqueMapping&) = delete;
  ~UniqueMapping() { reset(); }

  const void* data() const { return m_base; }
  size_t size() const { return m_size; }
  bool valid() const { return m_base != nullptr; }
  void reset() {
    if (m_base) ::munmap(m_base, m_size);
    m_base = nullptr;
    m_size = 0;
  }

 private:
  void* m_base = nullptr;
  size_t m_size = 0;
};

}  // namespace platform
