// A child the test talks to while it runs: its standard streams on pipes,
// lines read with a deadline, its end awaited with one. It is killed and
// reaped when the object goes while it still runs. (A child that only has
// to run to its end goes through run_child, in child.h.)
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posix/io.h"

extern char** environ;

namespace quorin::test {

// Generous, for loaded machines and sanitizer builds; only ever reached when
// something is broken.
inline constexpr std::chrono::milliseconds kDeadline{15000};

// Reads lines from a descriptor, giving up at a deadline.
class LineReader {
 public:
  LineReader() = default;
  explicit LineReader(int fd) : m_fd(fd) {}
  // The next line without its newline; nullopt at end of stream or timeout.
  std::optional<std::string> next(std::chrono::milliseconds timeout = kDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t nl = m_buffer.find('\n');
      if (nl != std::string::npos) {
        std::string line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (m_fd < 0 || left.count() <= 0) return std::nullopt;
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, (int)left.count() + 1) <= 0) continue;
      char chunk[512];
      const ssize_t n = posix::read_some(m_fd, chunk, sizeof(chunk));
      if (n <= 0) return std::nullopt;
      m_buffer.append(chunk, (size_t)n);
    }
  }

 private:
  int m_fd = -1;
  std::string m_buffer;
};

struct SpawnOptions {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the environment
  std::string cwd;                                       // empty: the current directory
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
};

// A child process, killed and reaped when it is destroyed still running.
class Process {
 public:
  Process() = default;
  explicit Process(const SpawnOptions& options) { start(options); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    close_stdin();
    if (m_pid > 0 && !m_status) {
      kill(m_pid, SIGKILL);
      int status;
      waitpid(m_pid, &status, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }

  pid_t pid() const { return m_pid; }
  bool started() const { return m_pid > 0; }
  LineReader& out() { return m_out_reader; }
  LineReader& err() { return m_err_reader; }

  bool write_line(const std::string& line) {
    std::string text = line + "\n";
    return m_in >= 0 && write(m_in, text.data(), text.size()) == (ssize_t)text.size();
  }
  void close_stdin() {
    if (m_in >= 0) close(m_in);
    m_in = -1;
  }

  // The exit code (128 + signal number for a signal); nullopt when the
  // process is still running at the deadline.
  std::optional<int> wait(std::chrono::milliseconds timeout = kDeadline) {
    if (m_status) return m_status;
    if (m_pid <= 0) return std::nullopt;
    int pidfd = (int)syscall(SYS_pidfd_open, m_pid, 0);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      while (poll(&p, 1, (int)timeout.count()) < 0 && errno == EINTR) {
      }
      close(pidfd);
    }
    int status;
    pid_t r = waitpid(m_pid, &status, pidfd >= 0 ? WNOHANG : 0);
    if (r != m_pid) return std::nullopt;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_status;
  }

 private:
  void start(const SpawnOptions& options) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (options.pipe_stdin && pipe2(in, O_CLOEXEC) != 0) return;
    if (options.pipe_stdout && pipe2(out, O_CLOEXEC) != 0) return;
    if (options.pipe_stderr && pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const auto& [name, value] : options.env) replaced |= entry.compare(0, name.size() + 1, name + "=") == 0;
      if (!replaced) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : options.env) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
      if (in[0] >= 0) dup2(in[0], 0);
      if (out[1] >= 0) dup2(out[1], 1);
      if (err[1] >= 0) dup2(err[1], 2);
      if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    if (err[1] >= 0) close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    m_out_reader = LineReader(m_out);
    m_err_reader = LineReader(m_err);
  }

  pid_t m_pid = -1;
  int m_in = -1, m_out = -1, m_err = -1;
  LineReader m_out_reader, m_err_reader;
  std::optional<int> m_status;
};

}  // namespace quorin::test
