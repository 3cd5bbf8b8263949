// The per-thread message queue: posts in order, the quit request among them,
// and the descriptor that wakes a waiting loop.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "window_internal.h"
#include "posix/io.h"

namespace platform::wm {

bool MessageFilter::matches(const MSG& msg) const {
  if (hwnd == (HWND)(intptr_t)-1) {
    if (msg.hwnd != nullptr) return false;
  } else if (hwnd != nullptr && msg.hwnd != hwnd) {
    return false;
  }
  if (min == 0 && max == 0) return true;
  return msg.message >= min && msg.message <= max;
}

MessageQueue::MessageQueue() {
  // Without a descriptor the loops still work: they poll with a short timeout.
  m_wake_fd.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

MessageQueue::~MessageQueue() = default;

void MessageQueue::wake() {
  if (!m_wake_fd) return;
  uint64_t one = 1;
  size_t done;
  // EAGAIN means the counter is saturated: the descriptor is readable anyway.
  posix::write_full(m_wake_fd.get(), &one, sizeof one, &done);
}

void MessageQueue::consume_wake() {
  if (!m_wake_fd) return;
  uint64_t count;
  size_t done;
  posix::read_full(m_wake_fd.get(), &count, sizeof count, &done);  // EAGAIN: nothing to consume
}

void MessageQueue::post(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard lock(m_mutex);
    Entry entry;
    entry.msg = MSG{hwnd, msg, wparam, lparam, GetTickCount(), POINT{0, 0}};
    m_entries.push_back(entry);
  }
  wake();
}

void MessageQueue::request_quit(int exit_code) {
  {
    std::lock_guard lock(m_mutex);
    for (Entry& entry : m_entries) {
      if (entry.quit_request) {
        entry.msg.wParam = (WPARAM)(intptr_t)exit_code;
        return;
      }
    }
    Entry entry;
    entry.msg = MSG{nullptr, WM_QUIT, (WPARAM)(intptr_t)exit_code, 0, GetTickCount(), POINT{0, 0}};
    entry.quit_request = true;
    m_entries.push_back(entry);
  }
  wake();
}

std::optional<MSG> MessageQueue::take(const MessageFilter& filter, bool remove, QuitHandling quit) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (quit == QuitHandling::Skip && it->msg.message == WM_QUIT) continue;
    if (!filter.matches(it->msg)) continue;
    MSG msg = it->msg;
    if (remove) m_entries.erase(it);
    return msg;
  }
  return std::nullopt;
}

std::shared_ptr<MessageQueue> current_queue() {
  thread_local std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
  return queue;
}

}  // namespace platform::wm
