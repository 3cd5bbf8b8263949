/*
 * Creates a uniquely named folder and records the creating process, which the destructor compares
 * with its own.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorin::test {

TempDir::TempDir(const std::string& prefix) : m_owner(getpid()) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp fills in the X's in place, so pattern becomes the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  m_path = pattern;
}

TempDir::~TempDir() {
  if (getpid() != m_owner) return;
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

}  // namespace quorin::test
