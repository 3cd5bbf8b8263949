// Starting a program: fork, then exec in the child without a shell. Between
// fork and exec the child calls only async-signal-safe functions, because the
// caller may have other threads; everything it needs is built beforehand.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "posix/unique_fd.h"
#include "process_internal.h"
#include "posix/io.h"

extern char** environ;

namespace platform::process {

namespace {

// What the child sends back when it cannot exec: the step and its errno.
enum class ChildStep : int { Directory = 1, Exec = 2, Fork = 3 };
struct ChildReport {
  ChildStep step;
  int err;
};

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
// C libraries older than the call (glibc 2.31) lack the name, but the
// kernel headers they are built with have the number.
#if !defined(SYS_close_range) && defined(__NR_close_range)
#define SYS_close_range __NR_close_range
#endif

// Every descriptor from 3 up is marked close-on-exec, so nothing the caller
// forgot to mark reaches the child; the report pipe itself must stay open
// until the exec, which is why they are marked and not closed. Kernels before
// 5.11 fail the call (ENOSYS or EINVAL) and get the loop.
void mark_descriptors_cloexec() {
  if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit limit;
  long top = 65536;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(top)) {
    top = static_cast<long>(limit.rlim_cur);
  }
  for (long fd = 3; fd < top; ++fd) {
    int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

[[noreturn]] void child_fail(int report_fd, ChildStep step, int err) {
  ChildReport report{step, err};
  size_t ignored;
  posix::write_full(report_fd, &report, sizeof report, &ignored);
  _exit(127);
}

[[noreturn]] void run_child(const SpawnRequest& request, char* const* argv, const char* fd_path, int report_fd) {
  // The child starts as a fresh program would: no handler, no ignored
  // signal and nothing blocked inherited from the layer.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    sigaction(sig, &defaults, nullptr);  // fails harmlessly for reserved numbers
  }
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);

  if (request.detach == Detach::Yes) {
    // Nobody will wait for this child: a grandchild does the work and the
    // middle process ends at once, so no zombie is ever left behind.
    pid_t grandchild = fork();
    if (grandchild < 0) child_fail(report_fd, ChildStep::Fork, errno);
    if (grandchild > 0) _exit(0);
  }

  if (request.directory_fd >= 0) {
    if (fchdir(request.directory_fd) != 0) child_fail(report_fd, ChildStep::Directory, errno);
  } else if (!request.directory.empty() && chdir(request.directory.c_str()) != 0) {
    child_fail(report_fd, ChildStep::Directory, errno);
  }
  mark_descriptors_cloexec();

  const ProgramImage& image = *request.image;
  if (image.kind == ImageKind::Elf) {
    // Executes the inspected file itself, not whatever its name points at now.
    // Kernels before 3.19 have no execveat: the descriptor's /proc entry names
    // the same file (fexecve's own fallback, prepared before the fork).
    syscall(SYS_execveat, image.fd.get(), "", argv, environ, AT_EMPTY_PATH);
    if (errno == ENOSYS) execve(fd_path, argv, environ);
  } else {
    // The interpreter reopens the script by the name it is given; /dev/fd
    // names the inspected file itself, so the descriptor must survive exec.
    if (image.script_by_descriptor) fcntl(image.fd.get(), F_SETFD, 0);
    execve(image.interpreter.c_str(), argv, environ);
  }
  child_fail(report_fd, ChildStep::Exec, errno);
}

// Keeps pipe ends off descriptors 0-2, should the caller run with one of
// them closed: the child's standard descriptors must be the caller's. The
// result is invalid (errno set) when the descriptor cannot be moved.
posix::UniqueFd above_standard(posix::UniqueFd fd) {
  if (fd.get() > 2) return fd;
  posix::UniqueFd moved(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  int saved = errno;
  fd.reset();
  errno = saved;
  return moved;
}

void reap_blocking(pid_t pid) {
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

SpawnResult spawn_program(const SpawnRequest& request) {
  SpawnResult result;
  const ProgramImage& image = *request.image;

  // argv as the kernel would build it: a script gets its interpreter, the
  // #! argument and its own path in front of the parameters.
  std::vector<std::string> words;
  if (image.kind == ImageKind::Elf) {
    words.push_back(image.path);
  } else {
    words.push_back(image.interpreter);
    if (image.interpreter_arg) words.push_back(*image.interpreter_arg);
    words.push_back(image.script_by_descriptor ? "/dev/fd/" + std::to_string(image.fd.get()) : image.path);
  }
  words.insert(words.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  char fd_path[32];
  std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", image.fd.get());

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.failure = Failure::from_errno(errno);
    return result;
  }
  posix::UniqueFd read_end = above_standard(posix::UniqueFd(fds[0]));
  int read_err = errno;
  posix::UniqueFd write_end = above_standard(posix::UniqueFd(fds[1]));
  if (!read_end || !write_end) {
    result.failure = Failure::from_errno(!read_end ? read_err : errno);
    return result;
  }

  pid_t pid = fork();
  if (pid < 0) {
    result.failure = Failure::from_errno(errno);
    return result;
  }
  if (pid == 0) {
    // The child never returns from run_child (exec or _exit), so its copies
    // of the owners are never destroyed: only this close runs here.
    read_end.reset();
    run_child(request, argv.data(), fd_path, write_end.get());
  }
  write_end.reset();

  // The pid cannot be reused before it is reaped, so opening the pidfd after
  // fork is race-free. Without pidfds, waiting falls back to polling.
  posix::UniqueFd pidfd(request.detach == Detach::No ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1);

  ChildReport report{};
  size_t got = 0;
  posix::read_full(read_end.get(), &report, sizeof report, &got);  // short: the program started
  read_end.reset();

  if (request.detach == Detach::Yes) reap_blocking(pid);  // the middle process
  if (got == sizeof report) {
    if (request.detach == Detach::No) reap_blocking(pid);
    if (report.step == ChildStep::Directory && (report.err == ENOENT || report.err == ENOTDIR)) {
      result.failure = Failure::win32(ERROR_PATH_NOT_FOUND);
    } else {
      result.failure = Failure::from_errno(report.err);
    }
    return result;
  }
  if (got != 0) {
    // A torn report cannot happen with a pipe write this small; treat it as
    // a failed start all the same rather than as a running program.
    if (request.detach == Detach::No) reap_blocking(pid);
    result.failure = Failure::win32(ERROR_BAD_EXE_FORMAT);
    return result;
  }
  if (request.detach == Detach::No) {
    result.pid = pid;
    result.pidfd = pidfd.release();
  }
  return result;
}

}  // namespace platform::process
