#include "output_file.h"

#include "mapped_file.h"
#include "inspect/signal_cleanup.h"
#include "posix/io.h"
#include "posix/open_at.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace pack {
namespace {

std::string random_suffix() {
  static std::mt19937_64 generator{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
  return text;
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<OutputFile> OutputFile::create(const std::string& target, mode_t mode) {
  install_cleanup_on_signals();
  OutputFile file;
  file.m_target = target;
  const std::string prefix = folder_of(target) + "/." + base_of(target) + ".";
  // A signal between creating the file and registering it would leave the
  // file behind: the two happen with the cleanup signals held back.
  int error = 0;
  {
    const SignalsHeld held;
    for (int attempt = 0; attempt < 100; ++attempt) {
      file.m_temp = prefix + random_suffix() + ".tmp";
      file.m_fd = posix::open_at(AT_FDCWD, file.m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
      if (file.m_fd || (error = errno) != EEXIST) break;
    }
    if (file.m_fd) file.m_slot = register_temporary(file.m_temp);
  }
  if (!file.m_fd) {
    file.m_temp.clear();
    if (error != EEXIST) return fail(target + ": " + errno_text(error));
    return fail(target + ": could not create a temporary file beside it");
  }
  return file;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_fd(std::move(other.m_fd)),
      m_holes(other.m_holes),
      m_slot(std::exchange(other.m_slot, nullptr)),
      m_target(std::move(other.m_target)),
      m_temp(std::move(other.m_temp)) {
  other.m_temp.clear();
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
  m_fd.reset();
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  m_temp.clear();
  unregister_temporary(std::exchange(m_slot, nullptr));
}

Status OutputFile::write(std::span<const uint8_t> bytes) {
  if (!posix::write_exact(m_fd.get(), bytes.data(), bytes.size())) return fail(m_target + ": " + errno_text(errno));
  return success();
}

Status OutputFile::skip_zeros(uint64_t bytes) {
  if (bytes == 0) return success();
  if (::lseek(m_fd.get(), static_cast<off_t>(bytes), SEEK_CUR) < 0) return fail(m_target + ": " + errno_text(errno));
  m_holes = true;
  return success();
}

Status OutputFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  if (int err = posix::pwrite_full(m_fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset), &done); err != 0)
    return fail(m_target + ": " + errno_text(err));
  return success();
}

Status OutputFile::commit() {
  // A skip at the end moved the position only: the size must follow it.
  if (m_holes) {
    const off_t end = ::lseek(m_fd.get(), 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(m_fd.get(), end) != 0) return fail(m_target + ": " + errno_text(errno));
  }
  if (::fsync(m_fd.get()) != 0 && errno != EINVAL) return fail(m_target + ": " + errno_text(errno));
  if (!m_fd.close()) return fail(m_target + ": " + errno_text(errno));
  if (::rename(m_temp.c_str(), m_target.c_str()) != 0) return fail(m_target + ": " + errno_text(errno));
  m_temp.clear();
  unregister_temporary(std::exchange(m_slot, nullptr));
  return success();
}

}  // namespace pack
