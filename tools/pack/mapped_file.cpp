#include "mapped_file.h"

#include "posix/open_at.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pack {

// Callers may strip the path and the two characters after it from an error, so each message keeps
// that form.
Result<uint64_t> regular_file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(path + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
  return static_cast<uint64_t>(st.st_size);
}

Result<MappedFile> MappedFile::open(const std::string& path, uint64_t max_size) {
  // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below.
  const posix::UniqueFd fd = posix::open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(path + ": " + errno_text(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(path + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
  if (static_cast<uint64_t>(st.st_size) > max_size)
    return fail(path + ": too large (" + std::to_string(st.st_size) + " bytes)");
  MappedFile file;
  if (st.st_size > 0) {
    void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED) return fail(path + ": " + errno_text(errno));
    file.m_data = static_cast<const uint8_t*>(data);
    file.m_size = static_cast<size_t>(st.st_size);
  }
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Self-assignment would otherwise unmap the very bytes being kept.
  if (this != &other) {
    if (m_data) ::munmap(const_cast<uint8_t*>(m_data), m_size);
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (m_data) ::munmap(const_cast<uint8_t*>(m_data), m_size);
}

}  // namespace pack
