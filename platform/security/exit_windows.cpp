// ExitWindowsEx: a restart asked of systemd-logind, and nothing else. There is
// deliberately no other way to restart the machine in this layer: no system
// call, no service manager command, no shutdown program, whatever logind answers.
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
  std::optional<platform::Failure> failure = logind_reboot();
  count_reboot_request(!failure);
  if (failure) {
    failure->apply();
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
