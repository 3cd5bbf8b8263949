// A private temporary folder per test, so that tests running in parallel
// never share a path.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "scoped_env.h"

namespace quorin::test {

class TempDir {
 public:
  // A fresh folder (mode 0700) under $TMPDIR, or /tmp, named after `prefix`.
  // Throws std::runtime_error when none can be made.
  explicit TempDir(const std::string& prefix = "quorin-test");
  // Removes the folder with everything in it, in the process that made it
  // only: a forked child that ends must not take its parent's folder along.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string str() const { return m_path.string(); }
  std::string file(const std::string& name) const { return (m_path / name).string(); }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
  pid_t m_owner;
};

// A private folder that is also TMPDIR while it lives, so that the code under
// test puts nothing anywhere else.
class PrivateTmpdir : public TempDir {
 public:
  explicit PrivateTmpdir(const std::string& prefix = "quorin-test") : TempDir(prefix), m_tmpdir("TMPDIR", str()) {}

 private:
  ScopedEnv m_tmpdir;
};

}  // namespace quorin::test
