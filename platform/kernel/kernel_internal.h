// Services the kernel family offers the rest of the layer: the handle table
// behind CloseHandle, last-error conversion, termination signals, the running
// module's resources and start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "win32.h"

namespace platform {

// ---- last error -------------------------------------------------------------
// The one place where errno values become Win32 error codes.
DWORD win32_error_from_errno(int err);
// Sets the last error from `err` (errno) and returns it.
DWORD set_last_error_from_errno(int err);

// ---- handle table -----------------------------------------------------------
// Every kernel object behind a HANDLE (files, processes, tokens) derives from
// this; CloseHandle destroys it.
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
bool close_handle(HANDLE handle);

// ---- termination signals ----------------------------------------------------
// SIGINT, SIGTERM and SIGHUP do not kill the program: they set a flag and make
// termination_fd() readable, so that modal loops end as by their close box and
// file creation fails (ERROR_OPERATION_ABORTED) so extraction stops cleanly.
// A child started later gets default dispositions back on exec.
void install_termination_handlers();
bool termination_requested();
int termination_fd();  // readable once a termination signal has arrived
void clear_termination_for_testing();

// ---- module resources -------------------------------------------------------
// The running module: its handle and the .RES image appended to its file.
HINSTANCE main_module();
// Tests give the module an image of their own instead of /proc/self/exe's.
// The bytes must outlive their use; pass an empty span to mean "no resources".
void set_module_image_for_testing(std::span<const uint8_t> image);
// Why the running executable has no resources ("" when it has them).
std::string module_image_error();
// Counts FreeResource calls, for tests of release paths.
unsigned free_resource_calls_for_testing();

// ---- start-up ---------------------------------------------------------------
// What the layer's main does: installs the termination handlers, selects the
// display backend (unless one has been set already), builds lpCmdLine from
// argv, calls WinMain with main_module() and returns its result.
int run_winmain(int argc, char** argv);

}  // namespace platform
