// The test library's seam of the security family: forced failures and the
// record of what the security and restart calls were asked. Installed when
// the program starts, so a test binary that links it records from the first
// call on.
#include "security/testing.h"

#include <atomic>
#include <mutex>

#include "security_internal.h"

namespace platform::security {
namespace {

class RecordingSeam final : public SecuritySeam {
 public:
  std::atomic<bool> fail_open{false};
  std::atomic<bool> fail_adjust{false};
  std::atomic<bool> ignore_cap{false};

  bool open_process_token_fails() override { return fail_open.load(); }
  bool adjust_privileges_fails() override { return fail_adjust.load(); }
  bool cap_sys_boot_ignored() override { return ignore_cap.load(); }

  void token_opened(DWORD access, bool succeeded) override {
    std::lock_guard lock(m_mutex);
    m_record.token_opens.push_back(access);
    if (!succeeded) ++m_record.token_open_failures;
  }

  void token_closed() override {
    std::lock_guard lock(m_mutex);
    ++m_record.token_closes;
  }

  void privileges_adjusted(BOOL disable_all, const TOKEN_PRIVILEGES* new_state, DWORD buffer_length,
                           bool previous_state_given, bool return_length_given) override {
    AdjustPrivilegesCall call;
    call.disable_all = disable_all;
    call.new_state_given = new_state != nullptr;
    if (new_state) {
      call.privilege_count = new_state->PrivilegeCount;
      if (new_state->PrivilegeCount > 0) {
        call.first_luid = new_state->Privileges[0].Luid;
        call.first_attributes = new_state->Privileges[0].Attributes;
      }
    }
    call.buffer_length = buffer_length;
    call.previous_state_given = previous_state_given;
    call.return_length_given = return_length_given;
    std::lock_guard lock(m_mutex);
    m_record.adjust_calls.push_back(call);
  }

  void exit_windows_called(UINT flags, DWORD reason) override {
    std::lock_guard lock(m_mutex);
    m_record.exit_windows_calls.push_back({flags, reason});
  }

  void reboot_requested(bool accepted) override {
    std::lock_guard lock(m_mutex);
    ++m_record.reboot_requests_sent;
    if (accepted) ++m_record.reboot_requests_accepted;
  }

  SecurityRecord record() {
    std::lock_guard lock(m_mutex);
    return m_record;
  }

  void clear() {
    std::lock_guard lock(m_mutex);
    m_record = SecurityRecord{};
  }

 private:
  std::mutex m_mutex;
  SecurityRecord m_record;
};

// Never destroyed: token handles closed by atexit handlers still report.
RecordingSeam& recording_seam() {
  static RecordingSeam* seam = new RecordingSeam;
  return *seam;
}

[[maybe_unused]] const bool g_installed = [] {
  g_seam.store(&recording_seam());
  return true;
}();

}  // namespace
}  // namespace platform::security

namespace platform {

using security::recording_seam;

void set_open_process_token_failure_for_testing(bool fail) { recording_seam().fail_open.store(fail); }
void set_adjust_privileges_failure_for_testing(bool fail) { recording_seam().fail_adjust.store(fail); }
void set_ignore_cap_sys_boot_for_testing(bool ignore) { recording_seam().ignore_cap.store(ignore); }

SecurityRecord security_record_for_testing() { return recording_seam().record(); }

bool shutdown_privilege_enabled_for_testing() { return security::shutdown_privilege_enabled(); }

void reset_security_for_testing() {
  set_open_process_token_failure_for_testing(false);
  set_adjust_privileges_failure_for_testing(false);
  set_ignore_cap_sys_boot_for_testing(false);
  security::set_shutdown_privilege_enabled(false);
  recording_seam().clear();
}

}  // namespace platform
