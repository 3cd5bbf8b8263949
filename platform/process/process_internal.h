// The pieces behind ShellExecuteExA and the process handle: splitting a
// parameter string, recognising a program file, starting it, and the kernel
// object that waits for it.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/handles.h"
#include "kernel/last_error.h"
#include "kernel/paths.h"
#include "posix/unique_fd.h"
#include "process/process.h"

namespace platform::process {

using platform::Failure;  // see kernel/last_error.h

// ---- program files -----------------------------------------------------------
enum class ImageKind { Elf, Script };

// A file found fit to start. The descriptor is open read-only on the very file
// that was inspected, so that an ELF is executed from it and not re-opened by
// name.
struct ProgramImage {
  ImageKind kind = ImageKind::Elf;
  posix::UniqueFd fd;                          // O_CLOEXEC
  std::string path;                            // absolute POSIX path of the file
  std::string interpreter;                     // scripts: the #! line's program
  std::optional<std::string> interpreter_arg;  // scripts: its one argument
  // Scripts in a held folder: the interpreter is handed /dev/fd/<fd> (kept
  // open across exec) rather than the path, which others may redirect.
  bool script_by_descriptor = false;
};

// The #! line of a script, split as the kernel splits it: the interpreter up
// to the first blank, then everything after it with outer blanks removed as
// one optional argument. nullopt when the line is unusable (no interpreter, a
// relative interpreter, a NUL byte, or no line end within the first 256 bytes).
struct ShebangLine {
  std::string interpreter;
  std::optional<std::string> argument;
};
std::optional<ShebangLine> parse_shebang(std::string_view head, bool whole_file);

// Opens `posix_path`, decides whether it is an ELF or a #! script and, for an
// ELF without its owner's execute bit, adds that bit (the layer's own
// extraction writes files 0644). Anything else: ERROR_BAD_EXE_FORMAT. A file
// inside a held folder is opened through it and must be one the layer wrote
// there (ERROR_ACCESS_DENIED otherwise, or when the folder was replaced).
struct ImageResult {
  std::optional<ProgramImage> image;
  Failure failure;
  bool swapped = false;  // in a held folder, a file other than the one written there
};
ImageResult open_program_image(const std::string& posix_path);

// ---- starting ----------------------------------------------------------------
enum class Detach { No, Yes };

struct SpawnRequest {
  const ProgramImage* image = nullptr;
  std::vector<std::string> arguments;  // after argv[0] (and, for scripts, the script path)
  std::string directory;               // empty: the caller's working directory
  int directory_fd = -1;               // when >= 0, entered with fchdir instead of `directory`
  Detach detach = Detach::No;          // Yes: nobody waits, the child is not ours to reap
};

struct SpawnResult {
  pid_t pid = -1;  // -1 when detached or on failure
  int pidfd = -1;  // -1 when the kernel has no pidfds
  std::optional<Failure> failure;
};

// fork and exec, no shell. The child gets the caller's standard descriptors
// and environment, default signal dispositions, an empty signal mask and no
// other descriptor. An exec that fails in the child makes this fail: the child
// reports its errno through a close-on-exec pipe before it exits.
SpawnResult spawn_program(const SpawnRequest& request);

// ---- the process handle --------------------------------------------------------
enum class WaitOutcome { Ended, TimedOut, Failed };

class ProcessObject final : public KernelObject {
 public:
  ProcessObject() = default;
  ProcessObject(const ProcessObject&) = delete;
  ProcessObject& operator=(const ProcessObject&) = delete;
  // Reaps a child that has ended; one still running is left running (and
  // reaped later by the layer), never killed.
  ~ProcessObject() override;

  // Set once, after the child has started. `holds_terminal`: the display
  // backend was suspended for it and is resumed when the child's end is seen.
  void attach(pid_t pid, int pidfd, bool holds_terminal);

  // INFINITE waits without limit. Signals that interrupt the wait are retried.
  WaitOutcome wait(DWORD timeout_ms, int* err);
  // nullopt while the process runs.
  std::optional<DWORD> exit_code(int* err);

 private:
  // Collects the child's status without blocking; true once it has ended.
  bool poll_ended(int* err);
  void give_back_terminal();

  std::mutex m_mutex;
  pid_t m_pid = -1;
  posix::UniqueFd m_pidfd;
  bool m_ended = false;
  bool m_status_known = false;
  DWORD m_exit_code = 0;
  bool m_holds_terminal = false;
};

// Children whose handle was closed while they still ran: collected without
// blocking whenever the layer starts or waits for a process.
void reap_abandoned_children();

}  // namespace platform::process
