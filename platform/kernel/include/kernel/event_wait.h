// The one wait of every blocking call that must stay responsive: the message
// loop, the modal loops of dialogs and boxes, and the wait for a child. The
// caller makes an EventWait, adds what it waits on once, and then waits on
// it turn after turn; each turn is a single poll() over all of it.
#pragma once

#include <poll.h>

#include <cstddef>
#include <vector>

namespace platform {

// A part of the wait whose descriptors or timeout change from turn to turn:
// a toolkit's main context, a socket that may come and go.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Appends this turn's descriptors to `fds` and may lower `timeout_ms`
  // (-1: none).
  virtual void prepare(std::vector<pollfd>& fds, int& timeout_ms) = 0;
  // Always follows prepare, also after a timeout or a signal (every revents
  // is 0 then), with the entries prepare appended and their revents.
  virtual void dispatch(const pollfd* fds, size_t count) = 0;
};

class EventWait {
 public:
  EventWait() = default;
  EventWait(const EventWait&) = delete;
  EventWait& operator=(const EventWait&) = delete;

  // A descriptor polled for input on every turn, only to end the wait (the
  // caller looks at what it stands for); a negative one is ignored.
  void watch(int fd);
  void unwatch(int fd);
  // Not owned: it must outlive the wait.
  void add(EventSource& source);
  // No turn waits longer than this (a loop that must look again by itself).
  void cap_timeout(int ms);

  // One poll over everything added, for at most `timeout_ms` (-1: no limit).
  // Returns what poll returned: -1 with errno set (EINTR: a signal came).
  int wait(int timeout_ms = -1);

 private:
  // A watched descriptor (no source) or a source, in the order added.
  struct Part {
    EventSource* source = nullptr;
    int fd = -1;
    size_t first = 0;  // this turn: the part's first entry in m_fds
  };
  std::vector<Part> m_parts;
  int m_cap_ms = -1;
  // Kept between turns: a toolkit may add a dozen descriptors on every one.
  std::vector<pollfd> m_fds;
};

}  // namespace platform
