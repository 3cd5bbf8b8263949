/*
 * Starts a child with fork, collects what it writes through pipes and turns its end into a
 * ChildResult. run_child and run_forked share the same second half: drain reads the pipes until
 * they close, then finish waits for the process, both against one deadline taken before the fork.
 * The order matters, because a child blocked on a full pipe would never exit. A time-out found by
 * drain is handed to finish, which then kills at once.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pipe.h"
#include "posix/io.h"

extern char** environ;

namespace quorin::test {

namespace {

// Reads both pipes until they close or the deadline passes; false on time-out.
bool drain(Pipe& out, Pipe* err, std::string& out_text, std::string& err_text,
           std::chrono::steady_clock::time_point deadline) {
  // poll ignores a negative descriptor, so -1 stands both for no stderr pipe and for a pipe that
  // has ended.
  pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err ? err->read_end : -1, POLLIN, 0}};
  std::string* texts[2] = {&out_text, &err_text};
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = posix::read_some(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) fds[i].fd = -1;
      else texts[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  return true;
}

// Waits for the child until the deadline; past it, kills it (and its group
// when it leads one) and reaps it.
int finish(pid_t pid, bool own_group, std::chrono::steady_clock::time_point deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    // Until the deadline waitpid only looks in about every millisecond; once SIGKILL is sent it
    // blocks, so the child is reaped. A negative pid signals the whole group.
    if (!timed_out && std::chrono::steady_clock::now() >= deadline) timed_out = true;
    if (timed_out) kill(own_group ? -pid : pid, SIGKILL);
    const pid_t got = waitpid(pid, &status, timed_out ? 0 : WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return -1;
    if (got == 0) usleep(1000);
  }
}

}  // namespace

Environment environment_with(const Environment& changes) {
  Environment env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // Split at the first '=', so A=b=c gives A the value b=c.
    const size_t eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) env[name] = value;
  return env;
}

// A timed-out child counts as not exited, even if its status says it ended normally.
bool ChildResult::exited() const { return !timed_out && WIFEXITED(wait_status); }

int ChildResult::exit_code() const { return exited() ? WEXITSTATUS(wait_status) : -1; }

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) throw std::invalid_argument("run_child: no program");
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_text;
  std::vector<char*> env;
  if (options.env) {
    // The strings are all in place before a pointer is taken, since a growing vector moves them
    // and would leave the pointers dangling.
    for (const auto& [name, value] : *options.env) env_text.push_back(name + "=" + value);
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
  }
  char* const* envp = options.env ? env.data() : environ;
  const bool search = argv[0].find('/') == std::string::npos;

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  Pipe out, err;
  const int in_fd = open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) throw std::runtime_error("cannot open " + options.stdin_path);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) {
    close(in_fd);
    close(null_fd);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    if (options.new_session) setsid();
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    using Output = ChildOptions::Output;
    // The copies made by dup2 lack O_CLOEXEC and so outlive exec, unlike in_fd and null_fd.
    dup2(in_fd, 0);
    dup2(options.output == Output::Discard ? null_fd : out.write_end, 1);
    dup2(options.output == Output::Discard ? null_fd
         : options.output == Output::Merge ? out.write_end
                                           : err.write_end,
         2);
    if (options.before_exec) options.before_exec();
    // execvpe looks along this process's PATH, not one set in options.env.
    if (search) execvpe(args[0], args.data(), envp);
    else execve(args[0], args.data(), envp);
    _exit(127);
  }
  close(in_fd);
  close(null_fd);
  // With a write end still open here, the pipes would not reach their end and drain would run to
  // the deadline.
  out.close_write();
  err.close_write();
  if (options.on_start) options.on_start(pid);
  ChildResult result;
  result.timed_out = !drain(out, &err, result.out, result.err, deadline);
  result.wait_status = finish(pid, options.new_session, deadline, result.timed_out);
  return result;
}

ChildResult run_forked(const std::function<int(int out_fd)>& body, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Pipe out;
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(out.read_end);
    const int code = body(out.write_end);
    // _exit skips the exit handlers and the stdio buffers copied from the test process.
    _exit(code);
  }
  out.close_write();
  ChildResult result;
  std::string unused;
  result.timed_out = !drain(out, nullptr, result.out, unused, deadline);
  result.wait_status = finish(pid, false, deadline, result.timed_out);
  return result;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  // A quote closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s', and
  // an empty text becomes ''.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace quorin::test
