// The test library's side of the kernel family's seams (kernel_seams.h).
#include "kernel/testing.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "kernel/termination.h"
#include "kernel_seams.h"

namespace platform {
namespace {

std::atomic<unsigned> g_free_resource_calls{0};

// Counting starts with the program, so a test binary that links this counts
// every FreeResource call, those of a child forked from it included.
[[maybe_unused]] const bool g_counting = [] {
  g_free_resource_hook.store([] { ++g_free_resource_calls; });
  return true;
}();

// The image in use until the next one replaces it.
std::unique_ptr<ModuleImage> g_test_image;

}  // namespace

void clear_termination_for_testing() {
  g_termination_requested.store(false);
  int fd = termination_fd();
  if (fd < 0) return;
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

// The previous test image goes: resource pointers point into the caller's
// bytes, not into it, and its HRSRC values are refused from now on.
void set_module_image_for_testing(std::span<const uint8_t> image) {
  auto m = std::make_unique<ModuleImage>();
  if (image.empty()) {
    m->error = "no resource image";
  } else {
    std::string why;
    m->image = res::Image::parse(image, &why);
    if (!m->image) m->error = why;
  }
  std::lock_guard lock(g_module_mutex);
  g_test_image = std::move(m);
  g_module_image_replacement = g_test_image.get();
}

unsigned free_resource_calls_for_testing() { return g_free_resource_calls.load(); }

void set_version_override_for_testing(std::optional<int> platform_id) {
  std::lock_guard lock(g_version_mutex);
  g_version_override = platform_id;
}

void set_file_fault_hook(FileFaultHook hook) { g_file_fault_hook.store(hook); }

}  // namespace platform
