// Test hooks of the security and restart calls: forced failures and what the
// calls were asked. In test builds only: a program never links these.
#pragma once

#include <vector>

#include "win32.h"

namespace platform {

// OpenProcessToken returns FALSE (ERROR_ACCESS_DENIED) while set.
void set_open_process_token_failure_for_testing(bool fail);
// AdjustTokenPrivileges returns 0 (ERROR_ACCESS_DENIED) while set, once its
// arguments have been checked.
void set_adjust_privileges_failure_for_testing(bool fail);
// The privilege check ignores CAP_SYS_BOOT while set, so a test running as
// root reaches the answer of the (fake) logind alone.
void set_ignore_cap_sys_boot_for_testing(bool ignore);

struct AdjustPrivilegesCall {
  BOOL disable_all = FALSE;
  bool new_state_given = false;
  DWORD privilege_count = 0;  // of the new state
  LUID first_luid = {0, 0};   // the new state's first entry, when it has one
  DWORD first_attributes = 0;
  DWORD buffer_length = 0;
  bool previous_state_given = false;
  bool return_length_given = false;
};

struct ExitWindowsCall {
  UINT flags = 0;
  DWORD reason = 0;
};

struct SecurityRecord {
  std::vector<DWORD> token_opens;    // the access asked by each OpenProcessToken, in order
  unsigned token_open_failures = 0;  // of those, the ones that gave no token
  unsigned token_closes = 0;         // token handles destroyed (CloseHandle)
  std::vector<AdjustPrivilegesCall> adjust_calls;
  std::vector<ExitWindowsCall> exit_windows_calls;  // every call, refused ones too
  unsigned reboot_requests_sent = 0;                // Reboot calls made on the bus
  unsigned reboot_requests_accepted = 0;            // of those, the ones logind accepted
};

SecurityRecord security_record_for_testing();
// Whether the shutdown privilege is enabled in this process's token now.
bool shutdown_privilege_enabled_for_testing();
// Back to the state of a fresh process: record cleared, seams off, the
// privilege disabled. Token handles still open stay valid.
void reset_security_for_testing();

}  // namespace platform
