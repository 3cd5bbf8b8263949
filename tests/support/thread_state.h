// What a thread of this process is doing, read from /proc: lets a test act
// only once another thread is really asleep waiting for descriptors, without
// any hook in the code under test.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace quorin::test {

using namespace std::chrono_literals;

// The calling thread's id, to hand to the thread that will watch it.
pid_t this_thread_id();

// Whether thread `tid` of process `pid` sleeps (state S) in poll, ppoll,
// select, pselect or an epoll wait with no timeout: a wait that only a
// ready descriptor or a signal ends.
bool sleeps_until_a_descriptor_is_ready(pid_t pid, pid_t tid);

// Waits until thread `tid` of this process sleeps so, or `limit` has
// passed; whether it did.
bool wait_until_asleep_in_poll(pid_t tid, std::chrono::milliseconds limit = 30s);

// Waits until thread `tid` of this process sits in system call `number`
// (any state: a blocked read, a FIFO open), or `limit` has passed.
bool wait_until_in_syscall(pid_t tid, long number, std::chrono::milliseconds limit = 30s);

}  // namespace quorin::test
