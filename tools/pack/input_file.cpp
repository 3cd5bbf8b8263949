#include "input_file.h"

#include "mapped_file.h"
#include "posix/io.h"
#include "posix/open_at.h"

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
  file.m_fd = posix::open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK);
  if (!file.m_fd) return fail(path + ": " + errno_text(errno));
  struct stat st;
  if (::fstat(file.m_fd.get(), &st) != 0) return fail(path + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
  file.m_size = static_cast<uint64_t>(st.st_size);
  // The file is read once, front to back in blocks: let the kernel read ahead.
  ::posix_fadvise(file.m_fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

Status InputFile::read_at(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  if (int err = posix::pread_full(m_fd.get(), out.data(), out.size(), static_cast<off_t>(offset), &done); err != 0)
    return fail(m_path + ": " + errno_text(err));
  if (done < out.size()) return fail(m_path + ": the file became shorter while it was read");
  return success();
}

}  // namespace pack
