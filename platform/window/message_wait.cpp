// What every message loop waits on: the queue's wake descriptor and the IPC
// socket. Modal loops add the termination descriptor and the display
// backend to the same wait.
#include "ipc/ipc.h"
#include "kernel/event_wait.h"
#include "window_internal.h"

namespace platform::wm {
namespace {

// Without a wake descriptor a post from another thread cannot interrupt the
// poll, so the wait comes back this often to look at the queue.
constexpr int kFallbackTimeoutMs = 10;

}  // namespace

void MessageEvents::prepare(std::vector<pollfd>& fds, int& timeout_ms) {
  const int wake_fd = m_queue.wake_fd();
  m_wake_polled = wake_fd >= 0;
  if (m_wake_polled) {
    fds.push_back(pollfd{wake_fd, POLLIN, 0});
  } else if (timeout_ms < 0 || timeout_ms > kFallbackTimeoutMs) {
    timeout_ms = kFallbackTimeoutMs;
  }
  // Made when the first top-level window is registered: looked up every turn.
  const int ipc_fd = ipc::socket_fd();
  m_ipc_polled = ipc_fd >= 0;
  if (m_ipc_polled) fds.push_back(pollfd{ipc_fd, POLLIN, 0});
}

void MessageEvents::dispatch(const pollfd* fds, size_t count) {
  size_t next = 0;
  if (m_wake_polled && next < count && (fds[next++].revents & POLLIN)) m_queue.consume_wake();
  if (m_ipc_polled && next < count && fds[next].revents != 0) drain_remote_posts();
}

}  // namespace platform::wm
