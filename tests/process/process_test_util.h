// Shared helpers of the process tests: a private temporary folder, files
// written with a given mode, the probe program and its report.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win32.h"

namespace process_test {

// A fresh folder under $TMPDIR (or /tmp), given to the code under test as
// TMPDIR and removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
  std::optional<std::string> m_saved_tmpdir;
};

// Sets an environment variable for a scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_saved;
};

void write_file(const std::string& path, const std::string& content, mode_t mode);
std::string read_file(const std::string& path);
mode_t file_mode(const std::string& path);

// The built probe program, and a copy of it written as extraction writes
// files (mode 0644 unless told otherwise).
std::string probe_program();
std::string install_probe(const std::string& path, mode_t mode = 0644);

struct ProbeReport {
  bool present = false;
  pid_t pid = -1;
  std::string cwd;
  std::vector<std::string> args;  // argv, argv[0] included
  std::vector<int> fds;
  std::string sigblk, sigign;     // hex masks from /proc/self/status
  bool done = false;
};
ProbeReport read_report(const std::string& path);

// Polls `condition` until it holds or a generous deadline passes.
bool eventually(const std::function<bool()>& condition);

struct Launch {
  BOOL ok = FALSE;
  DWORD error = 0;
  HANDLE process = nullptr;
  HINSTANCE inst_app = nullptr;
};
Launch launch(const char* file, const char* parameters, const char* directory,
              ULONG mask = SEE_MASK_NOCLOSEPROCESS, const char* verb = nullptr);

// This process's children, ended but unreaped ones (zombies) included.
std::set<pid_t> child_pids();
// Children that are there now but were not in `before`.
std::set<pid_t> new_children(const std::set<pid_t>& before);

}  // namespace process_test
