// One poll() over the watched descriptors and whatever the sources add.
#include "kernel/event_wait.h"

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

// The shorter of two timeouts, where -1 is no limit.
int shorter(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

void EventWait::watch(int fd) {
  if (fd >= 0) m_parts.push_back(Part{nullptr, fd});
}

void EventWait::unwatch(int fd) {
  for (Part& part : m_parts) {
    if (!part.source && part.fd == fd) part.fd = -1;
  }
}

void EventWait::add(EventSource& source) { m_parts.push_back(Part{&source}); }

void EventWait::cap_timeout(int ms) { m_cap_ms = shorter(m_cap_ms, ms); }

int EventWait::wait(int timeout_ms) {
  int timeout = shorter(timeout_ms, m_cap_ms);
  m_fds.clear();
  for (Part& part : m_parts) {
    part.first = m_fds.size();
    if (part.source) {
      part.source->prepare(m_fds, timeout);
    } else if (part.fd >= 0) {
      m_fds.push_back(pollfd{part.fd, POLLIN, 0});
    }
  }

  // Every descriptor of the turn is in m_fds: from here the thread blocks
  // until one of them is ready, the timeout passes or a signal comes.
  int ready = poll(m_fds.data(), static_cast<nfds_t>(m_fds.size()), timeout);
  const int poll_errno = errno;

  // After a timeout or a signal nothing is ready, and the sources must
  // still be told so (a toolkit's prepare is always followed by its check).
  if (ready <= 0) {
    for (pollfd& p : m_fds) p.revents = 0;
  }
  for (size_t i = 0; i < m_parts.size(); ++i) {
    if (!m_parts[i].source) continue;
    const size_t end = i + 1 < m_parts.size() ? m_parts[i + 1].first : m_fds.size();
    m_parts[i].source->dispatch(m_fds.data() + m_parts[i].first, end - m_parts[i].first);
  }
  errno = poll_errno;
  return ready;
}

}  // namespace platform
