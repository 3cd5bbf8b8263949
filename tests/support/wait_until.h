// Waiting for something another process does, without fixed sleeps.
#pragma once

#include <chrono>
#include <functional>

namespace quorin::test {

using namespace std::chrono_literals;

// Polls `ready` until it holds or `limit` has passed; the last answer.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s);

}  // namespace quorin::test
