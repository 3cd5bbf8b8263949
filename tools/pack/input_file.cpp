/*
 * Opens a regular file once and serves reads at given offsets from that one descriptor. The object
 * owns the descriptor: a move hands it over and leaves -1 behind, so it is closed once. The size
 * is taken at opening, and a file that has since shrunk shows up as an error in read_at().
 */
#include "input_file.h"

#include "mapped_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pack {

Result<InputFile> InputFile::open(const std::string& path) {
  InputFile file;
  file.m_path = path;
  // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below.
  file.m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.m_fd < 0) return fail(path + ": " + errno_text(errno));
  struct stat st;
  // Asks about the open descriptor, not the path, so the answer is for the file that will be read.
  if (::fstat(file.m_fd, &st) != 0) return fail(path + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
  file.m_size = static_cast<uint64_t>(st.st_size);
  // The file is read once, front to back in blocks: let the kernel read ahead.
  ::posix_fadvise(file.m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size), m_path(std::move(other.m_path)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this test, a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_size = other.m_size;
    m_path = std::move(other.m_path);
  }
  return *this;
}

InputFile::~InputFile() {
  if (m_fd >= 0) ::close(m_fd);
}

Status InputFile::read_at(uint64_t offset, std::span<uint8_t> out) const {
  while (!out.empty()) {
    // pread() leaves the descriptor's shared offset alone, which is what lets several threads read
    // at once.
    const ssize_t n = ::pread(m_fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(m_path + ": " + errno_text(errno));
    }
    if (n == 0) return fail(m_path + ": the file became shorter while it was read");
    out = out.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return success();
}

}  // namespace pack
