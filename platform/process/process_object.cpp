// The process handle: WaitForSingleObject, GetExitCodeProcess and what
// CloseHandle does to a process object.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "display/backend.h"
#include "kernel/event_wait.h"
#include "kernel/run_outcome.h"
#include "process_internal.h"

namespace platform::process {

namespace {

// Without pidfds a timed wait polls at this interval.
constexpr int kPollIntervalMs = 5;

// The backend's part in the wait for a child: a toolkit that must go on
// answering meanwhile takes part; the terminal, which the child owns, does not.
class IdleBackendEvents final : public EventSource {
 public:
  explicit IdleBackendEvents(display::Backend& backend) : m_backend(backend) {}
  void prepare(std::vector<pollfd>& fds, int& timeout_ms) override { m_backend.prepare_idle_poll(fds, timeout_ms); }
  void dispatch(const pollfd* fds, size_t count) override { m_backend.after_idle_poll(fds, count); }

 private:
  display::Backend& m_backend;
};

std::mutex g_abandoned_mutex;
std::vector<pid_t> g_abandoned;

uint64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The exit code a caller sees: the status for a normal exit, and for a
// signal 128 plus its number, the convention shells use, so a killed setup
// program never looks like a successful one.
DWORD exit_code_from_status(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return 1;
}

}  // namespace

bool is_process_handle(HANDLE handle) { return lookup_handle_as<ProcessObject>(handle) != nullptr; }

void reap_abandoned_children() {
  std::lock_guard lock(g_abandoned_mutex);
  std::erase_if(g_abandoned, [](pid_t pid) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

void ProcessObject::attach(pid_t pid, int pidfd, bool holds_terminal) {
  std::lock_guard lock(m_mutex);
  m_pid = pid;
  m_pidfd.reset(pidfd);
  m_holds_terminal = holds_terminal;
}

ProcessObject::~ProcessObject() {
  int err = 0;
  bool ended = poll_ended(&err);
  if (!ended && m_pid > 0) {
    // The caller stopped caring; the child goes on and is reaped later.
    std::lock_guard lock(g_abandoned_mutex);
    g_abandoned.push_back(m_pid);
  }
  m_pidfd.reset();
  give_back_terminal();
}

bool ProcessObject::poll_ended(int* err) {
  bool newly_ended = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_ended) return true;
    if (m_pid <= 0) return false;
    int status = 0;
    pid_t r;
    do {
      r = waitpid(m_pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r == m_pid) {
      m_exit_code = exit_code_from_status(status);
      m_status_known = true;
      platform::outcome::note_program_ended(m_exit_code);
    } else {
      // ECHILD: somebody else collected it (SIGCHLD ignored, or a stray
      // waitpid(-1)). It has ended, but its exit code is lost.
      *err = errno;
      m_status_known = false;
    }
    m_ended = true;
    newly_ended = true;
  }
  if (newly_ended) give_back_terminal();
  return true;
}

void ProcessObject::give_back_terminal() {
  bool resume;
  {
    std::lock_guard lock(m_mutex);
    resume = std::exchange(m_holds_terminal, false);
  }
  if (resume) display::current_backend().resume();
}

WaitOutcome ProcessObject::wait(DWORD timeout_ms, int* err) {
  const bool forever = timeout_ms == INFINITE;
  const uint64_t deadline = forever ? 0 : now_ms() + timeout_ms;
  int pidfd;
  {
    std::lock_guard lock(m_mutex);
    pidfd = m_pidfd.get();
  }
  // The child's end, or without a pidfd a look every few milliseconds; the
  // display backend's own descriptors take part in the same poll.
  IdleBackendEvents backend_events(display::current_backend());
  EventWait wait;
  wait.watch(pidfd);
  if (pidfd < 0) wait.cap_timeout(kPollIntervalMs);
  wait.add(backend_events);
  for (;;) {
    int ignored = 0;
    if (poll_ended(&ignored)) return WaitOutcome::Ended;
    int remaining = -1;
    if (!forever) {
      uint64_t now = now_ms();
      if (now >= deadline) return WaitOutcome::TimedOut;
      remaining = static_cast<int>(std::min<uint64_t>(deadline - now, INT_MAX));
    }
    // EINTR: a termination signal reached the caller; the child got its
    // own copy and decides for itself, so the wait simply goes on.
    if (wait.wait(remaining) < 0 && errno != EINTR) {
      *err = errno;
      return WaitOutcome::Failed;
    }
  }
}

std::optional<DWORD> ProcessObject::exit_code(int* err) {
  if (!poll_ended(err)) return std::nullopt;
  std::lock_guard lock(m_mutex);
  if (!m_status_known) {
    if (*err == 0) *err = ECHILD;
    return std::nullopt;
  }
  return m_exit_code;
}

}  // namespace platform::process

using platform::process::ProcessObject;
using platform::process::WaitOutcome;

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  platform::process::reap_abandoned_children();
  ProcessObject* process = platform::lookup_handle_as<ProcessObject>(hHandle);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  int err = 0;
  switch (process->wait(dwMilliseconds, &err)) {
    case WaitOutcome::Ended: return WAIT_OBJECT_0;
    case WaitOutcome::TimedOut: return WAIT_TIMEOUT;
    case WaitOutcome::Failed: break;
  }
  platform::set_last_error_from_errno(err);
  return WAIT_FAILED;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hProcess == platform::current_process_pseudo_handle()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  ProcessObject* process = platform::lookup_handle_as<ProcessObject>(hProcess);
  if (!process) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int err = 0;
  std::optional<DWORD> code = process->exit_code(&err);
  if (code) {
    *lpExitCode = *code;
    return TRUE;
  }
  if (err != 0) {
    platform::set_last_error_from_errno(err);
    return FALSE;
  }
  *lpExitCode = STILL_ACTIVE;
  return TRUE;
}
