// Messages that creating and destroying windows posted go with the input
// that caused them: each input starts with an empty queue.
#pragma once

#include "win32.h"

namespace fuzz_support {

inline void drain_queue() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace fuzz_support
