// Shared helpers of the process tests: the probe program and its report,
// ShellExecuteExA's launch and this process's children.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "wait_until.h"
#include "win32.h"

namespace process_test {

using quorin::test::read_text;
using quorin::test::ScopedEnv;
using quorin::test::wait_until;
using quorin::test::write_text;

// Every process test runs in a folder that is also its TMPDIR.
using TempDir = quorin::test::PrivateTmpdir;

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
  std::string sigblk, sigign;  // hex masks from /proc/self/status
  bool done = false;
};
ProbeReport read_report(const std::string& path);

struct Launch {
  BOOL ok = FALSE;
  DWORD error = 0;
  HANDLE process = nullptr;
  HINSTANCE inst_app = nullptr;
};
Launch launch(const char* file, const char* parameters, const char* directory, ULONG mask = SEE_MASK_NOCLOSEPROCESS,
              const char* verb = nullptr);

// This process's children, ended but unreaped ones (zombies) included.
std::set<pid_t> child_pids();
// Children that are there now but were not in `before`.
std::set<pid_t> new_children(const std::set<pid_t>& before);

}  // namespace process_test
