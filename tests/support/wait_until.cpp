/*
 * Polls every 2 ms and asks once more after the deadline, so a zero limit still gets one real
 * answer.
 */
#include "wait_until.h"

#include <thread>

namespace quorin::test {

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return ready();
}

}  // namespace quorin::test
