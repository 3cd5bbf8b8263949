// The process token and its one privilege. Linux has no tokens: the layer
// keeps one per process, and "holding" the shutdown privilege means that the
// user may restart the machine (CAP_SYS_BOOT, or logind's say-so).
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#include "security_internal.h"
#include "text/names.h"

namespace platform::security {

namespace {

// One flag for the whole process, not one per TokenObject: enabling through one handle shows
// through every other and outlasts the handle's closing.
std::atomic<bool> g_shutdown_enabled{false};

// Asks the kernel about the calling thread (pid 0). Version 3 of the interface spreads the
// capabilities over several 32-bit words, so the index macro picks the word and the mask macro the
// bit. A failed call counts as not having the capability.
bool has_cap_sys_boot() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_BOOT)].effective & CAP_TO_MASK(CAP_SYS_BOOT)) != 0;
}

bool same_luid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

// Counts from the offset of Privileges because sizeof(TOKEN_PRIVILEGES) already includes one
// entry. With the Win32 layout, 0 entries need 4 bytes and 1 entry needs 16.
constexpr DWORD privileges_size(DWORD count) {
  return static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) + count * sizeof(LUID_AND_ATTRIBUTES));
}

}  // namespace

TokenObject::~TokenObject() { count_token_close(); }

bool shutdown_privilege_enabled() { return g_shutdown_enabled.load(); }
void set_shutdown_privilege_enabled(bool enabled) { g_shutdown_enabled.store(enabled); }

// The capability settles the matter without asking logind. Challenge counts as permission as well:
// logind would allow the restart after authentication.
bool may_reboot() {
  if (!cap_sys_boot_ignored() && has_cap_sys_boot()) return true;
  RebootPermission answer = logind_can_reboot();
  return answer == RebootPermission::Yes || answer == RebootPermission::Challenge;
}

}  // namespace platform::security

using namespace platform::security;

// Each outcome is recorded except a null TokenHandle, which returns first. On the other failures
// the caller's handle has already been set to null.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  if (!TokenHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *TokenHandle = nullptr;
  if (open_process_token_should_fail()) {
    count_token_open(DesiredAccess, false);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Only the pseudo handle of the current process is accepted. A real process handle is told
  // access denied, anything else that it is no valid handle.
  if (ProcessHandle != platform::current_process_pseudo_handle()) {
    count_token_open(DesiredAccess, false);
    bool is_process = platform::process::is_process_handle(ProcessHandle);
    SetLastError(is_process ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // DesiredAccess is not judged here; the token remembers it and AdjustTokenPrivileges checks it.
  HANDLE token = platform::insert_handle(std::make_unique<TokenObject>(DesiredAccess));
  if (!token) {
    count_token_open(DesiredAccess, false);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  count_token_open(DesiredAccess, true);
  *TokenHandle = token;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
  if (!lpName || !lpLuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null or empty system name means this machine; naming any other is not supported.
  if (lpSystemName && lpSystemName[0] != '\0') {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!text::names_equal(lpName, SE_SHUTDOWN_NAME)) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  *lpLuid = kShutdownPrivilegeLuid;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// TRUE does not mean the privilege was granted: the caller must also read the last error, which is
// ERROR_NOT_ALL_ASSIGNED when an entry could not be honoured.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength) {
  // Recorded before any check, so rejected calls appear in the record too.
  count_adjust(DisableAllPrivileges, NewState, BufferLength, PreviousState != nullptr, ReturnLength != nullptr);
  TokenObject* token = platform::lookup_handle_as<TokenObject>(TokenHandle);
  if (!token) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Query access is needed only when the caller wants the previous state back.
  if ((token->access() & TOKEN_ADJUST_PRIVILEGES) == 0 || (PreviousState && (token->access() & TOKEN_QUERY) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if ((!DisableAllPrivileges && !NewState) || (PreviousState && !ReturnLength)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Comes after the checks, so a forced failure does not hide a bad handle or parameter.
  if (adjust_privileges_should_fail()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }

  // The outcome for the one privilege there is, decided before anything
  // changes so that a too-small PreviousState buffer changes nothing.
  const bool was_enabled = shutdown_privilege_enabled();
  // Starts from the current state, so an empty list changes nothing. With several entries for the
  // privilege, the last one that can be honoured wins.
  bool enable = was_enabled;
  bool all_assigned = true;
  if (DisableAllPrivileges) {
    enable = false;
  } else {
    for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = NewState->Privileges[i];
      if (!same_luid(entry.Luid, kShutdownPrivilegeLuid)) {
        all_assigned = false;  // the token has no such privilege
        continue;
      }
      if ((entry.Attributes & SE_PRIVILEGE_ENABLED) == 0) {
        // An already enabled privilege is not checked again, which spares a possible question to
        // logind.
        enable = false;
      } else if (was_enabled || may_reboot()) {
        enable = true;
      } else {
        all_assigned = false;
      }
    }
  }

  // PreviousState lists only what changed. Enabling from disabled gives one entry with attributes
  // 0, and passing that back as NewState disables it again; without a change the count is 0.
  const bool changed = enable != was_enabled;
  if (PreviousState) {
    DWORD needed = privileges_size(changed ? 1 : 0);
    *ReturnLength = needed;
    if (BufferLength < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    PreviousState->PrivilegeCount = changed ? 1 : 0;
    if (changed) {
      PreviousState->Privileges[0].Luid = kShutdownPrivilegeLuid;
      PreviousState->Privileges[0].Attributes = was_enabled ? SE_PRIVILEGE_ENABLED : 0;
    }
  }
  // The first lasting change to the privilege, made only after every failing return is past.
  set_shutdown_privilege_enabled(enable);
  SetLastError(all_assigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}
