/*
 * Counts SIGUSR1 deliveries so interrupt() can tell that the handler ran. The saved action is one
 * global, so keep a single object alive at a time.
 */
#include "blocked_thread.h"

#include <signal.h>


#include "wait_until.h"

namespace quorin::test {
namespace {

std::atomic<int> g_handled{0};
struct sigaction g_previous;

void count_signal(int) { g_handled.fetch_add(1); }

}  // namespace

InterruptingSignal::InterruptingSignal() {
  struct sigaction action = {};
  action.sa_handler = count_signal;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &g_previous);
}

InterruptingSignal::~InterruptingSignal() { sigaction(SIGUSR1, &g_previous, nullptr); }

bool InterruptingSignal::interrupt(pid_t tid) {
  // Read before sending: the handler may run before tgkill returns.
  const int before = g_handled.load();
  if (tgkill(getpid(), tid, SIGUSR1) != 0) return false;
  return wait_until([&] { return g_handled.load() > before; });
}

}  // namespace quorin::test
