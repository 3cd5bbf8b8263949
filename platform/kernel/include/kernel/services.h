// What the kernel family offers the rest of the layer: last-error conversion,
// the handle table behind CloseHandle, termination signals, the running
// module, path mapping and whole reads and writes. Its own internals (file
// sharing, the LZ32 handle range, the OF_* modes) stay in kernel_internal.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>

#include <sys/stat.h>

#include <sys/types.h>

#include "win32.h"

namespace platform {

// ---- last error -------------------------------------------------------------
// The one place where errno values become Win32 error codes.
DWORD win32_error_from_errno(int err);
// Sets the last error from `err` (errno) and returns it.
DWORD set_last_error_from_errno(int err);

// Why a step failed: either an errno (converted once, at the API boundary,
// through set_last_error_from_errno) or a Win32 code chosen for its meaning.
struct Failure {
  enum class Kind { Errno, Win32 };
  Kind kind = Kind::Win32;
  DWORD value = 0;

  static Failure from_errno(int err) { return {Kind::Errno, static_cast<DWORD>(err)}; }
  static Failure win32(DWORD code) { return {Kind::Win32, code}; }
  // Sets the thread's last error from this failure.
  void apply() const;
};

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
// Handles are multiples of 4 from 4 upwards, never NULL or
// INVALID_HANDLE_VALUE, and a closed value is not handed out again until the
// counter wraps (about 2^30 handles later).
bool close_handle(HANDLE handle);

// GetCurrentProcess() returns this pseudo handle, (HANDLE)-1 as on Windows.
// It is never in the handle table; CloseHandle accepts it and does nothing.
inline HANDLE current_process_pseudo_handle() { return INVALID_HANDLE_VALUE; }

// ---- termination signals ----------------------------------------------------
// SIGINT, SIGTERM and SIGHUP do not kill the program: they set a flag and make
// termination_fd() readable, so that modal loops end as by their close box.
// From then on creating a file or folder (_lcreat, CreateDirectoryA, creating
// CreateFileA dispositions, GetTempFileNameA with 0) fails with
// ERROR_OPERATION_ABORTED, so extraction stops at its next entry; opening an
// existing file (_lopen) and LZ32 still work, so the entry in hand is finished
// and no raw copy is left for cleanup to miss. A child started later gets
// default dispositions back on exec. SIGPIPE and SIGXFSZ are ignored, so a
// write to a closed pipe or past RLIMIT_FSIZE fails with EPIPE or EFBIG.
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

// ---- version ----------------------------------------------------------------
// Makes GetVersionExA report another platform: VER_PLATFORM_WIN32s (0),
// VER_PLATFORM_WIN32_WINDOWS (1) or VER_PLATFORM_WIN32_NT (2); -1 makes it
// fail (FALSE, ERROR_NOT_SUPPORTED); std::nullopt restores the normal answer.
void set_version_override_for_testing(std::optional<int> platform_id);

// ---- paths and whole reads and writes ---------------------------------------
// A Win32 path as the file calls use it on Linux: every '\' becomes '/'.
std::string posix_path(const char* win32_path);

// read(2)/write(2) until all `size` bytes are moved, end of file, or an error.
// `*done` receives the bytes moved; the result is 0 or the errno that stopped it.
int read_full(int fd, void* buffer, size_t size, size_t* done);
int write_full(int fd, const void* buffer, size_t size, size_t* done);

// ---- held folders -----------------------------------------------------------
// A folder CreateDirectoryA made is kept open. The file calls resolve a name
// directly inside it through that descriptor, so a folder renamed away and
// replaced by another of the same name (in a temporary directory others may
// write) is never mistaken for ours:
//   - opening or creating (open_shared, GetTempFileNameA, ShellExecuteExA)
//     needs the folder still in place: its path leads to the same device and
//     inode, and it is still owned by us with mode 0700; otherwise the call
//     fails (ERROR_ACCESS_DENIED, or ERROR_FILE_NOT_FOUND when removed);
//   - deleting (DeleteFileA, RemoveDirectoryA) works on our folder wherever
//     it now is, so that nothing of ours is left behind;
//   - once removed, the folder stays known as removed: names in it are not
//     found (ERROR_FILE_NOT_FOUND) rather than looked up by a path that may
//     by now lead to somebody else's folder. CreateDirectoryA under the same
//     name starts afresh.
// Files opened for writing inside it are remembered, so that ShellExecuteExA
// starts only a program the layer wrote there itself.
struct HeldFolder {
  std::string path;  // absolute, no trailing '/'
  int fd = -1;       // O_DIRECTORY, close-on-exec; -1 once removed
  dev_t dev = 0;
  ino_t ino = 0;
  std::set<std::pair<dev_t, ino_t>> written;

  ~HeldFolder();
  // 0 when the folder is still in place and private; else an errno.
  int check_in_place() const;
  bool removed() const;
  void note_written(int file_fd);
  bool wrote(const struct stat& st) const;
};

// Takes ownership of `fd`, the folder just made under `posix_path`.
void hold_folder(const std::string& posix_path, int fd);

// A name directly inside a held folder; `folder` is null otherwise.
struct HeldName {
  std::shared_ptr<HeldFolder> folder;
  std::string name;
};
HeldName resolve_held(const std::string& posix_path);
// The held folder that `posix_path` names itself, or null.
std::shared_ptr<HeldFolder> held_folder_at(const std::string& posix_path);

// open(2) (O_CLOEXEC added) of a path, through its held folder when it lies
// in one. `held`, when given, receives that folder. The descriptor, or -errno.
int open_resolved(const std::string& posix_path, int flags, mode_t mode, std::shared_ptr<HeldFolder>* held = nullptr);

// rmdir of a held folder, in place or renamed away; 0 or an errno.
int remove_held_folder(const std::shared_ptr<HeldFolder>& folder);

// ---- fault injection (tests) ---------------------------------------------------
// A test can make any file call of the layer fail without preloading
// anything: the hook sees each call before it is made and returns the errno
// it is to fail with, or 0 to let it go ahead. No hook is installed in a
// normal program (the scripted test stub installs one on request).
enum class FileCall { Open, Read, Write, MakeFolder, Expand };
using FileFaultHook = int (*)(FileCall call, const char* path);
void set_file_fault_hook(FileFaultHook hook);
int file_fault(FileCall call, const char* path);

// ---- the command line -------------------------------------------------------
// lpCmdLine from argv[1..argc-1], each argument quoted by the Windows rules so
// that CommandLineToArgvW would split the line back into the same arguments.
std::string build_command_line(int argc, const char* const* argv);

}  // namespace platform
