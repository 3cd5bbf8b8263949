// The state behind security/security_testing.h: forced failures and the
// record of what the security and restart calls were asked.
#include "security/security_testing.h"

#include <atomic>
#include <mutex>

#include "security_internal.h"

namespace platform::security {

namespace {

// The three switches are independent atomics, so the calls that consult them need no lock. Each
// keeps its value until it is set again or reset_security_for_testing() clears it.
std::atomic<bool> g_fail_open{false};
std::atomic<bool> g_fail_adjust{false};
std::atomic<bool> g_ignore_cap{false};

// Held for every read and write of g_record, since its vectors may grow while another thread
// records or copies.
std::mutex g_record_mutex;
SecurityRecord g_record;

}  // namespace

bool open_process_token_should_fail() { return g_fail_open.load(); }
bool adjust_privileges_should_fail() { return g_fail_adjust.load(); }
bool cap_sys_boot_ignored() { return g_ignore_cap.load(); }

// A failed open lands in token_opens too: three opens with one failure leave three entries and a
// failure count of 1.
void count_token_open(DWORD access, bool succeeded) {
  std::lock_guard lock(g_record_mutex);
  g_record.token_opens.push_back(access);
  if (!succeeded) ++g_record.token_open_failures;
}

void count_token_close() {
  std::lock_guard lock(g_record_mutex);
  ++g_record.token_closes;
}

// Copies the values out of new_state, because the record outlives the caller's buffer.
void count_adjust(BOOL disable_all, const TOKEN_PRIVILEGES* new_state, DWORD buffer_length, bool previous_state_given,
                  bool return_length_given) {
  AdjustPrivilegesCall call;
  call.disable_all = disable_all;
  call.new_state_given = new_state != nullptr;
  if (new_state) {
    call.privilege_count = new_state->PrivilegeCount;
    // With a count of zero, Privileges[0] need not hold anything, so it is not read. Of a longer
    // list only the first entry is kept.
    if (new_state->PrivilegeCount > 0) {
      call.first_luid = new_state->Privileges[0].Luid;
      call.first_attributes = new_state->Privileges[0].Attributes;
    }
  }
  call.buffer_length = buffer_length;
  call.previous_state_given = previous_state_given;
  call.return_length_given = return_length_given;
  std::lock_guard lock(g_record_mutex);
  g_record.adjust_calls.push_back(call);
}

void count_exit_windows(UINT flags, DWORD reason) {
  std::lock_guard lock(g_record_mutex);
  g_record.exit_windows_calls.push_back({flags, reason});
}

void count_reboot_request(bool accepted) {
  std::lock_guard lock(g_record_mutex);
  ++g_record.reboot_requests_sent;
  if (accepted) ++g_record.reboot_requests_accepted;
}

}  // namespace platform::security

namespace platform {

void set_open_process_token_failure_for_testing(bool fail) { security::g_fail_open.store(fail); }
void set_adjust_privileges_failure_for_testing(bool fail) { security::g_fail_adjust.store(fail); }
void set_ignore_cap_sys_boot_for_testing(bool ignore) { security::g_ignore_cap.store(ignore); }

// The copy is made before the lock is released, so the caller gets a consistent snapshot that
// later calls don't alter.
SecurityRecord security_record_for_testing() {
  std::lock_guard lock(security::g_record_mutex);
  return security::g_record;
}

bool shutdown_privilege_enabled_for_testing() { return security::shutdown_privilege_enabled(); }

void reset_security_for_testing() {
  set_open_process_token_failure_for_testing(false);
  set_adjust_privileges_failure_for_testing(false);
  set_ignore_cap_sys_boot_for_testing(false);
  // The privilege state lives outside g_record, so clearing the record alone would carry an
  // enabled privilege into the next test.
  security::set_shutdown_privilege_enabled(false);
  // Taken only for the record. A token still open at this point will count its close in the fresh
  // record.
  std::lock_guard lock(security::g_record_mutex);
  security::g_record = SecurityRecord{};
}

}  // namespace platform
