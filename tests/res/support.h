// Helpers for the resource tests: a private temporary directory, whole-file
// I/O and running the resource compiler and other peers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace restest {

using Bytes = std::vector<uint8_t>;

// A private directory for one test, removed with everything in it; TMPDIR
// points into it while it lives so that tools under test put nothing elsewhere.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
  std::optional<std::string> m_old_tmpdir;
};

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
Bytes bytes_of(const std::string& text);

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};

struct RunOptions {
  std::optional<uint64_t> file_size_limit;  // RLIMIT_FSIZE for the child, SIGXFSZ ignored
};

// Runs argv[0] (a path) with the arguments, without a shell.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The resource compiler found at configure time, or "" when there is none.
std::string windres_path();
// Compiles `rc` (a path) with windres into `out`, -I for `include_dir`.
RunResult compile_rc(const std::filesystem::path& rc, const std::filesystem::path& include_dir,
                     const std::filesystem::path& out);

}  // namespace restest

#define SKIP_WITHOUT_WINDRES()                                          \
  do {                                                                  \
    if (::restest::windres_path().empty()) GTEST_SKIP() << "no windres"; \
  } while (0)
