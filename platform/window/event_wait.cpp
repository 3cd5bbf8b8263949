// The one wait of every message loop: the queue's wake descriptor, the IPC
// socket and, for modal loops, the termination descriptor and whatever the
// backend takes part with (the terminal, or a toolkit's descriptors and
// timeout), all in a single poll().
#include <poll.h>

#include <cerrno>
#include <vector>

#include "display/backend.h"
#include "ipc/ipc.h"
#include "kernel/termination.h"
#include "window_internal.h"

namespace platform::wm {
namespace {

// Without a wake descriptor a post from another thread cannot interrupt the
// poll, so the wait comes back this often to look at the queue.
constexpr int kFallbackTimeoutMs = 10;

}  // namespace

void wait_for_events(const WaitSources& sources) {
  // Kept between waits: a toolkit may add a dozen descriptors on every turn.
  thread_local std::vector<pollfd> fds;
  fds.clear();
  int wake_index = -1, ipc_index = -1;
  int timeout = sources.timeout_ms;

  int wake_fd = sources.queue ? sources.queue->wake_fd() : -1;
  if (wake_fd >= 0) {
    wake_index = (int)fds.size();
    fds.push_back(pollfd{wake_fd, POLLIN, 0});
  } else if (timeout < 0 || timeout > kFallbackTimeoutMs) {
    timeout = kFallbackTimeoutMs;
  }
  int ipc_fd = ipc::socket_fd();
  if (ipc_fd >= 0) {
    ipc_index = (int)fds.size();
    fds.push_back(pollfd{ipc_fd, POLLIN, 0});
  }
  if (sources.termination) {
    int fd = termination_fd();
    if (fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
  }
  size_t backend_first = fds.size();
  if (sources.backend) sources.backend->prepare_poll(fds, timeout);

  int ready = poll(fds.data(), (nfds_t)fds.size(), timeout);
  if (ready <= 0) {
    // A timeout or a signal (EINTR): nothing is ready, and the backend must
    // still be told so (a toolkit's prepare is always followed by its check).
    for (pollfd& p : fds) p.revents = 0;
  }
  if (sources.backend) sources.backend->after_poll(fds.data() + backend_first, fds.size() - backend_first);
  if (ready <= 0) return;  // the caller looks again
  if (wake_index >= 0 && (fds[wake_index].revents & POLLIN)) sources.queue->consume_wake();
  if (ipc_index >= 0 && fds[ipc_index].revents != 0) drain_remote_posts();
}

}  // namespace platform::wm
