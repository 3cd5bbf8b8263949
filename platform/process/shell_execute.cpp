// ShellExecuteExA: the default verb on a program file. There is no shell and
// no association table: the file is an ELF or a #! script, or it is refused.
#include <unistd.h>

#include "display/backend.h"
#include "kernel/held_folder.h"
#include "kernel/run_outcome.h"
#include "kernel/termination.h"
#include "process_internal.h"
#include "text/names.h"

namespace platform::process {

namespace {

// The size a 32-bit caller states; callers on this layer may pass it as well
// as sizeof, the members being the same.
constexpr DWORD kShellExecuteInfoSize32 = 60;

std::vector<std::string>& passed_arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

bool is_default_verb(LPCSTR verb) { return verb == nullptr || verb[0] == '\0' || text::names_equal(verb, "open"); }

// The old-style result ShellExecuteEx also leaves in hInstApp.
HINSTANCE shell_result_for(DWORD error) {
  UINT_PTR code;
  switch (error) {
    case ERROR_FILE_NOT_FOUND: code = SE_ERR_FNF; break;
    case ERROR_PATH_NOT_FOUND: code = SE_ERR_PNF; break;
    case ERROR_ACCESS_DENIED: code = SE_ERR_ACCESSDENIED; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: code = SE_ERR_OOM; break;
    case ERROR_NO_ASSOCIATION: code = SE_ERR_NOASSOC; break;
    default: code = 0; break;  // "out of resources"-style failures
  }
  return reinterpret_cast<HINSTANCE>(code);
}

BOOL fail(SHELLEXECUTEINFOA* info, Failure failure) {
  failure.apply();
  info->hInstApp = shell_result_for(GetLastError());
  return FALSE;
}

// The program or the folder it is to start in is not the one written there:
// someone swapped it. The run is told so in a box of the layer's own and
// then ends as for a termination signal (its caller's clean-up runs, its
// boxes close, no restart follows).
BOOL refuse_swapped(SHELLEXECUTEINFOA* info) {
  platform::outcome::note_files_changed();
  MessageBoxA(NULL, "The installation files were changed while the installer ran. Nothing was installed.", "Setup",
              MB_OK | MB_ICONERROR | MB_TASKMODAL);
  platform::request_termination();
  return fail(info, Failure::win32(ERROR_ACCESS_DENIED));
}

}  // namespace

void set_passed_arguments(std::vector<std::string> arguments) { passed_arguments() = std::move(arguments); }

}  // namespace platform::process

using namespace platform::process;

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  if (!info || (info->cbSize != sizeof(SHELLEXECUTEINFOA) && info->cbSize != kShellExecuteInfoSize32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  info->hInstApp = nullptr;
  reap_abandoned_children();

  if (!is_default_verb(info->lpVerb)) return fail(info, Failure::win32(ERROR_NO_ASSOCIATION));
  if (!info->lpFile || info->lpFile[0] == '\0') return fail(info, Failure::win32(ERROR_FILE_NOT_FOUND));

  ImageResult opened = open_program_image(platform::posix_path(info->lpFile));
  if (opened.swapped) return refuse_swapped(info);
  if (!opened.image) return fail(info, opened.failure);
  ProgramImage& image = *opened.image;

  SpawnRequest request;
  request.image = &image;
  if (info->lpParameters) request.arguments = split_command_line(info->lpParameters);
  request.arguments.insert(request.arguments.end(), passed_arguments().begin(), passed_arguments().end());
  if (info->lpDirectory && info->lpDirectory[0] != '\0') request.directory = platform::posix_path(info->lpDirectory);
  // A held folder is entered by its descriptor, and only while its path
  // still leads to it: the program is told that path and must find there
  // the folder it is started in.
  std::shared_ptr<platform::HeldFolder> held_directory =
      request.directory.empty() ? nullptr : platform::held_folder_at(request.directory);
  if (held_directory) {
    if (held_directory->check_in_place() != 0) {
      image.fd.reset();
      return refuse_swapped(info);
    }
    request.directory_fd = held_directory->fd;
  }
  const bool keep_handle = (info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
  request.detach = keep_handle ? Detach::No : Detach::Yes;

  // The handle exists before the child does: once a program runs, the call
  // must be able to hand it back.
  HANDLE handle = nullptr;
  ProcessObject* process = nullptr;
  if (keep_handle) {
    auto object = std::make_unique<ProcessObject>();
    process = object.get();
    handle = platform::insert_handle(std::move(object));
    if (!handle) {
      return fail(info, Failure::win32(ERROR_NOT_ENOUGH_MEMORY));
    }
    // The child reads and draws on the terminal from its first instruction.
    platform::display::current_backend().suspend();
  }

  SpawnResult started = spawn_program(request);
  image.fd.reset();
  if (started.failure) {
    if (keep_handle) {
      platform::close_handle(handle);
      platform::display::current_backend().resume();
    }
    return fail(info, *started.failure);
  }
  if (keep_handle) {
    process->attach(started.pid, started.pidfd, true);
    info->hProcess = handle;
  }
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(42));  // above 32: success
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
