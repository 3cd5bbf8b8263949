#include "thread_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wait_until.h"

namespace quorin::test {
namespace {

std::string task_file(pid_t pid, pid_t tid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The state letter of a stat line: after the command name, which is in
// parentheses and may itself hold spaces and parentheses.
char state_of(const std::string& stat) {
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Whether system call `number` with `args` waits for descriptors with no
// timeout: an infinite (negative) one for poll and epoll_wait, no timeout
// structure for the others.
bool is_endless_descriptor_wait(long number, const std::vector<unsigned long long>& args) {
  if (args.size() < 5) return false;
  const auto negative = [](unsigned long long value) { return (int)(unsigned)value < 0; };
#ifdef SYS_poll
  if (number == SYS_poll) return negative(args[2]);
#endif
#ifdef SYS_epoll_wait
  if (number == SYS_epoll_wait) return negative(args[3]);
#endif
#ifdef SYS_select
  if (number == SYS_select) return args[4] == 0;
#endif
#ifdef SYS_epoll_pwait2
  if (number == SYS_epoll_pwait2) return args[3] == 0;
#endif
  if (number == SYS_epoll_pwait) return negative(args[3]);
  if (number == SYS_ppoll) return args[2] == 0;
  if (number == SYS_pselect6) return args[4] == 0;
  return false;
}

}  // namespace

pid_t this_thread_id() { return (pid_t)syscall(SYS_gettid); }

bool sleeps_until_a_descriptor_is_ready(pid_t pid, pid_t tid) {
  if (state_of(task_file(pid, tid, "stat")) != 'S') return false;
  // "running", "-1 SP PC" outside a system call, else the call's number
  // and its six arguments in hex.
  std::istringstream call(task_file(pid, tid, "syscall"));
  long number;
  if (!(call >> number)) return false;
  std::vector<unsigned long long> args;
  std::string word;
  while (args.size() < 6 && call >> word) args.push_back(std::strtoull(word.c_str(), nullptr, 16));
  return is_endless_descriptor_wait(number, args);
}

bool wait_until_asleep_in_poll(pid_t tid, std::chrono::milliseconds limit) {
  const pid_t pid = getpid();
  return wait_until([&] { return sleeps_until_a_descriptor_is_ready(pid, tid); }, limit);
}

bool wait_until_in_syscall(pid_t tid, long number, std::chrono::milliseconds limit) {
  const pid_t pid = getpid();
  return wait_until(
      [&] {
        std::istringstream call(task_file(pid, tid, "syscall"));
        long current = -1;
        return (call >> current) && current == number;
      },
      limit);
}

}  // namespace quorin::test
