// The table of kernel objects behind HANDLE values, and CloseHandle.
#include <cstdint>
#include <mutex>
#include <map>

#include "kernel_internal.h"

namespace platform {
namespace {

// Values step by 4 like Windows handles, so that low bits never make a handle
// look like a pseudo handle and NULL/-1 are never produced.
constexpr uintptr_t kFirstHandle = 4;
constexpr uintptr_t kHandleStep = 4;
constexpr uintptr_t kLastHandle = uintptr_t{1} << 32;  // keeps values small (32-bit clean)

struct HandleTable {
  std::mutex mutex;
  // Ordered maps only in the stub: a hash table brings the runtime's rehash
  // policy and its prime table (about 6 KiB) for a few dozen handles.
  std::map<uintptr_t, std::unique_ptr<KernelObject>> objects;
  uintptr_t next = kFirstHandle;
};

HandleTable& table() {
  static HandleTable* instance = new HandleTable;  // never destroyed: handles may outlive static destruction
  return *instance;
}

}  // namespace

HANDLE insert_handle(std::unique_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  // A value just closed is not reused until the counter wraps; after a wrap the
  // values still in use are skipped.
  for (;;) {
    uintptr_t value = t.next;
    t.next = (t.next + kHandleStep >= kLastHandle) ? kFirstHandle : t.next + kHandleStep;
    if (t.objects.find(value) == t.objects.end()) {
      t.objects.emplace(value, std::move(object));
      return reinterpret_cast<HANDLE>(value);
    }
  }
}

KernelObject* lookup_handle(HANDLE handle) {
  HandleTable& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second.get();
}

bool close_handle(HANDLE handle) {
  std::unique_ptr<KernelObject> doomed;
  {
    HandleTable& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return false;
    doomed = std::move(it->second);
    t.objects.erase(it);
  }
  // Destroyed outside the lock: a destructor (a process being reaped) may
  // take time or use the table itself.
  doomed.reset();
  return true;
}

}  // namespace platform

BOOL CloseHandle(HANDLE hObject) {
  if (hObject == platform::current_process_pseudo_handle()) return TRUE;
  if (!platform::close_handle(hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE GetCurrentProcess(void) { return platform::current_process_pseudo_handle(); }
