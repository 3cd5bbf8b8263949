// The one wait of every message loop: the queue's wake descriptor, the IPC
// socket and, for modal loops, the termination descriptor and the backend's
// input, all in a single poll().
#include <poll.h>

#include <cerrno>

#include "ipc/ipc.h"
#include "kernel/services.h"
#include "window_internal.h"

namespace platform::wm {
namespace {

// Without a wake descriptor a post from another thread cannot interrupt the
// poll, so the wait comes back this often to look at the queue.
constexpr int kFallbackTimeoutMs = 10;

}  // namespace

void wait_for_events(const WaitSources& sources) {
  pollfd fds[4];
  int count = 0;
  int wake_index = -1, ipc_index = -1;
  int timeout = sources.timeout_ms;

  int wake_fd = sources.queue ? sources.queue->wake_fd() : -1;
  if (wake_fd >= 0) {
    wake_index = count;
    fds[count++] = pollfd{wake_fd, POLLIN, 0};
  } else if (timeout < 0 || timeout > kFallbackTimeoutMs) {
    timeout = kFallbackTimeoutMs;
  }
  int ipc_fd = ipc::socket_fd();
  if (ipc_fd >= 0) {
    ipc_index = count;
    fds[count++] = pollfd{ipc_fd, POLLIN, 0};
  }
  if (sources.termination) {
    int fd = termination_fd();
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (sources.input_fd >= 0) fds[count++] = pollfd{sources.input_fd, POLLIN, 0};

  int ready = poll(fds, (nfds_t)count, timeout);
  if (ready <= 0) return;  // timeout, or a signal (EINTR): the caller looks again
  if (wake_index >= 0 && (fds[wake_index].revents & POLLIN)) sources.queue->consume_wake();
  if (ipc_index >= 0 && fds[ipc_index].revents != 0) drain_remote_posts();
}

}  // namespace platform::wm
