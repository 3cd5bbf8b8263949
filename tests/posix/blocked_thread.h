// A thread parked in a blocking call, for tests that interrupt it with a
// signal: the test waits until the kernel reports the thread inside that
// call (/proc/self/task/TID/syscall), so the signal never lands before the
// call has started.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "thread_state.h"  // wait_until_in_syscall

namespace quorin::test {

// Installs a handler for SIGUSR1 without SA_RESTART, so that an interrupted
// call returns EINTR (or a short count) instead of being restarted by the
// kernel; the previous action comes back when the object goes.
class InterruptingSignal {
 public:
  InterruptingSignal();
  ~InterruptingSignal();
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;
  // Signals thread `tid` and waits until its handler has run there.
  bool interrupt(pid_t tid);
};

}  // namespace quorin::test
