// The seam through which tests make the layer's file calls fail.
#include <atomic>

#include "kernel_internal.h"

namespace platform {
namespace {

std::atomic<FileFaultHook> g_hook{nullptr};

}  // namespace

void set_file_fault_hook(FileFaultHook hook) { g_hook.store(hook); }

int file_fault(FileCall call, const char* path) {
  FileFaultHook hook = g_hook.load(std::memory_order_relaxed);
  return hook ? hook(call, path) : 0;
}

}  // namespace platform
