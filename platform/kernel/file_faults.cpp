// The seam through which tests make the layer's file calls fail (the hook
// is installed by kernel/testing.h).
#include <atomic>

#include "kernel_internal.h"
#include "kernel_seams.h"

namespace platform {

std::atomic<FileFaultHook> g_file_fault_hook{nullptr};

int file_fault(FileCall call, const char* path) {
  FileFaultHook hook = g_file_fault_hook.load(std::memory_order_relaxed);
  return hook ? hook(call, path) : 0;
}

}  // namespace platform
