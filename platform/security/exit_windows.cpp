// ExitWindowsEx: a restart asked of systemd-logind, and nothing else. There is
// deliberately no other way to restart the machine in this layer: no system
// call, no service manager command, no shutdown program, whatever logind answers.
#include <unistd.h>

#include <string>

#include "kernel/run_outcome.h"
#include "security_internal.h"

namespace {

constexpr UINT kForceIfHung = 0x00000010;  // EWX_FORCEIFHUNG
constexpr UINT kForceFlags = EWX_FORCE | kForceIfHung;

}  // namespace

BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason) {
  using namespace platform::security;
  count_exit_windows(uFlags, dwReason);
  if ((uFlags & ~kForceFlags) != EWX_REBOOT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!shutdown_privilege_enabled()) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  // Installation files swapped under the run are an attack, not a failed
  // start that a restart could cure: the run ends, the machine stays up.
  if (platform::outcome::files_changed()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Nobody is there to agree to a restart of an unattended run unless it
  // was allowed beforehand.
  if (platform::outcome::unattended() && !platform::outcome::restart_allowed()) {
    const std::string line =
        "Setup: the restart was not asked for (unattended; QUORIN_SFX_ALLOW_RESTART=1 allows it)\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
      // Nothing more to do about a lost line.
    }
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
  }
  std::optional<platform::Failure> failure = logind_reboot();
  count_reboot_request(!failure);
  if (failure) {
    failure->apply();
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
