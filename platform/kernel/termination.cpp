// Termination signals: Ctrl-C, SIGTERM and closing the terminal ask the
// program to finish cleanly instead of killing it with files left behind.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "kernel_internal.h"
#include "kernel_seams.h"

namespace platform {

std::atomic<bool> g_termination_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

namespace {

// The self-pipe; written by the handler, so it is a plain int set once before
// any handler is installed.
int g_pipe_read = -1;
int g_pipe_write = -1;
std::once_flag g_pipe_once;

void make_pipe() {
  std::call_once(g_pipe_once, [] {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      g_pipe_read = fds[0];
      g_pipe_write = fds[1];
    }
  });
}

void on_termination_signal(int) {
  int saved = errno;
  g_termination_requested.store(true);
  if (g_pipe_write >= 0) {
    char byte = 1;
    // A full pipe already says "readable"; the byte may be dropped.
    [[maybe_unused]] ssize_t n = write(g_pipe_write, &byte, 1);
  }
  errno = saved;
}

}  // namespace

// Handlers rather than SIG_IGN: exec resets caught signals to their defaults,
// so a setup program started later can still be interrupted. SA_RESTART keeps
// file I/O from failing with EINTR; poll() is woken by the pipe instead.
void install_termination_handlers() {
  make_pipe();
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  // A write past RLIMIT_FSIZE or into a pipe nobody reads must fail as a
  // write (EFBIG, EPIPE) that the caller handles, not kill the program with
  // its folder left behind. A started child gets both back at their
  // defaults (spawn resets every disposition before exec).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &ignore, nullptr);
}

bool termination_requested() { return g_termination_requested.load(); }

void request_termination() {
  make_pipe();
  on_termination_signal(0);
}

int termination_fd() {
  make_pipe();
  return g_pipe_read;
}

}  // namespace platform
