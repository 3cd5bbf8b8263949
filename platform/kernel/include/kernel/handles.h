// The handle table behind CloseHandle: every kernel object behind a HANDLE
// (files, processes, tokens) lives here until it is closed.
#pragma once

#include <memory>

#include "win32.h"

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

HANDLE insert_handle(std::unique_ptr<KernelObject> object);
KernelObject* lookup_handle(HANDLE handle);
template <class T>
T* lookup_handle_as(HANDLE handle) {
  return dynamic_cast<T*>(lookup_handle(handle));
}
// Removes and destroys the object; false when the handle is unknown.
// Handles are multiples of 4 from 4 upwards, never NULL or
// INVALID_HANDLE_VALUE, and a closed value is not handed out again until the
// counter wraps (about 2^30 handles later).
bool close_handle(HANDLE handle);

// GetCurrentProcess() returns this pseudo handle, (HANDLE)-1 as on Windows.
// It is never in the handle table; CloseHandle accepts it and does nothing.
inline HANDLE current_process_pseudo_handle() { return INVALID_HANDLE_VALUE; }

}  // namespace platform
