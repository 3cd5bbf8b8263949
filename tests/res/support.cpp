#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace restest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/res-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
  if (base) m_old_tmpdir = base;
  setenv("TMPDIR", m_path.c_str(), 1);
}

TempDir::~TempDir() {
  if (m_old_tmpdir) {
    setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) { write_file(path, bytes_of(text)); }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    if (options.file_size_limit) {
      // Past the limit write() then fails with EFBIG instead of killing the child.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{*options.file_size_limit, *options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  RunResult result;
  char buf[4096];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string windres_path() { return QUORIN_TEST_WINDRES; }

RunResult compile_rc(const std::filesystem::path& rc, const std::filesystem::path& include_dir,
                     const std::filesystem::path& out) {
  return run({windres_path(), "--preprocessor=" QUORIN_TEST_CPP, "--preprocessor-arg=-nostdinc", "-c", "65001", "-I",
              include_dir.string(), "-J", "rc", "-O", "res", "-i", rc.string(), "-o", out.string()});
}

}  // namespace restest
