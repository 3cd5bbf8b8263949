// The process token's shared state, the capability check and the calls to
// systemd-logind behind AdjustTokenPrivileges and ExitWindowsEx.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "kernel/handles.h"
#include "kernel/last_error.h"
#include "process/process.h"

// Types only: every sd-bus function is resolved at run time (sd_bus_library).
#include <systemd/sd-bus.h>

namespace platform::security {

// ---- sd-bus, loaded at run time ------------------------------------------------
// libsystemd.so.0, else libelogind.so.0 (the same API), opened on first use
// and kept. The layer never links either, so a program built on it starts on
// a machine without them; then there is simply no bus.
struct SdBusLibrary {
  decltype(&::sd_bus_open_system) open_system;
  decltype(&::sd_bus_flush_close_unref) flush_close_unref;
  decltype(&::sd_bus_message_new_method_call) message_new_method_call;
  decltype(&::sd_bus_message_append) message_append;
  decltype(&::sd_bus_message_read) message_read;
  decltype(&::sd_bus_message_unref) message_unref;
  decltype(&::sd_bus_call) call;
  decltype(&::sd_bus_error_free) error_free;
  decltype(&::sd_bus_error_has_name) error_has_name;
};
// nullptr when neither library (or one of its functions) is there.
const SdBusLibrary* sd_bus_library();

// ---- systemd-logind on the system bus ------------------------------------------
enum class RebootPermission { Yes, Challenge, No, NotApplicable, Unreachable };
// Manager.CanReboot(); Unreachable when there is no bus or no logind on it.
RebootPermission logind_can_reboot();

// Manager.Reboot(interactive=true): non-forced, so inhibitor locks and polkit
// decide. nullopt when logind accepted the request.
std::optional<Failure> logind_reboot();

// The Win32 error for a D-Bus error name, by name; nullopt for names that
// have no meaning of their own here (their errno is used instead).
std::optional<DWORD> win32_error_for_bus_error(const char* name);

// ---- the token -------------------------------------------------------------------
// The one token of this process; every token handle refers to it.
class TokenObject final : public KernelObject {
 public:
  explicit TokenObject(DWORD access) : m_access(access) {}
  ~TokenObject() override;
  DWORD access() const { return m_access; }

 private:
  DWORD m_access;
};

// The documented locally unique id of the shutdown privilege.
inline constexpr LUID kShutdownPrivilegeLuid = {19, 0};

bool shutdown_privilege_enabled();
void set_shutdown_privilege_enabled(bool enabled);

// Whether this user may restart the machine: CAP_SYS_BOOT in the effective
// set, or logind answering "yes" or "challenge".
bool may_reboot();

// ---- the test seam ----------------------------------------------------------------
// What a test watches and forces in the calls above. Only the test library
// (security/testing.h) installs one; in a program the seam stays null and
// every question below is answered "no", every report dropped.
class SecuritySeam {
 public:
  virtual bool open_process_token_fails() = 0;
  virtual bool adjust_privileges_fails() = 0;
  virtual bool cap_sys_boot_ignored() = 0;
  virtual void token_opened(DWORD access, bool succeeded) = 0;
  virtual void token_closed() = 0;
  virtual void privileges_adjusted(BOOL disable_all, const TOKEN_PRIVILEGES* new_state, DWORD buffer_length,
                                   bool previous_state_given, bool return_length_given) = 0;
  virtual void exit_windows_called(UINT flags, DWORD reason) = 0;
  virtual void reboot_requested(bool accepted) = 0;

 protected:
  ~SecuritySeam() = default;
};
inline std::atomic<SecuritySeam*> g_seam{nullptr};

inline bool open_process_token_should_fail() {
  SecuritySeam* seam = g_seam.load();
  return seam && seam->open_process_token_fails();
}
inline bool adjust_privileges_should_fail() {
  SecuritySeam* seam = g_seam.load();
  return seam && seam->adjust_privileges_fails();
}
inline bool cap_sys_boot_ignored() {
  SecuritySeam* seam = g_seam.load();
  return seam && seam->cap_sys_boot_ignored();
}
inline void count_token_open(DWORD access, bool succeeded) {
  if (SecuritySeam* seam = g_seam.load()) seam->token_opened(access, succeeded);
}
inline void count_token_close() {
  if (SecuritySeam* seam = g_seam.load()) seam->token_closed();
}
inline void count_adjust(BOOL disable_all, const TOKEN_PRIVILEGES* new_state, DWORD buffer_length,
                         bool previous_state_given, bool return_length_given) {
  if (SecuritySeam* seam = g_seam.load())
    seam->privileges_adjusted(disable_all, new_state, buffer_length, previous_state_given, return_length_given);
}
inline void count_exit_windows(UINT flags, DWORD reason) {
  if (SecuritySeam* seam = g_seam.load()) seam->exit_windows_called(flags, reason);
}
inline void count_reboot_request(bool accepted) {
  if (SecuritySeam* seam = g_seam.load()) seam->reboot_requested(accepted);
}

}  // namespace platform::security
