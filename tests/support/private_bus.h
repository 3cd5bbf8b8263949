// A private D-Bus "system" bus with fake-logind on it, for tests that can
// reach the restart. Nothing here ever talks to the machine's own bus.
//
//   quorin::test::PrivateBus bus(temp_dir, {.can_reboot = "yes"});
//   quorin::test::require_private_system_bus();   // before any restart call
//   ... ExitWindowsEx(EWX_REBOOT, 0) ...
//   EXPECT_EQ(bus.reboots().size(), 1u);
//
// Linking test_support also makes a binary safe by default: at start-up,
// DBUS_SYSTEM_BUS_ADDRESS is pointed at a socket that cannot exist when it is
// unset or names the real system bus.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorin::test {

struct FakeLogindConfig {
  std::string can_reboot = "yes";  // CanReboot's answer: "yes", "no", "challenge" or "na"
  std::string watch_glob;          // reported as folder_exists with each Reboot; empty: always 0
  std::string reboot_error;        // a D-Bus error name that Reboot fails with; empty: accepted
};

// One Reboot call as fake-logind recorded it.
struct RebootRecord {
  bool interactive = false;
  unsigned uid = 0;
  bool folder_exists = false;
  std::string refused_error;  // empty for an accepted Reboot
};

class PrivateBus {
 public:
  // Starts dbus-daemon (own configuration: type system, a socket under
  // `parent_dir`, EXTERNAL auth, everything allowed, no service directories)
  // and fake-logind on it, waits until fake-logind owns org.freedesktop.login1,
  // then sets DBUS_SYSTEM_BUS_ADDRESS to the bus. Its files live in a folder
  // of its own under `parent_dir`. Throws std::runtime_error when either
  // program does not come up.
  explicit PrivateBus(const std::string& parent_dir, FakeLogindConfig config = {});
  // Stops both programs, removes its folder and points
  // DBUS_SYSTEM_BUS_ADDRESS at a socket that cannot exist.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The address (as dbus-daemon printed it), also in DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& address() const { return m_address; }
  const std::string& record_path() const { return m_record_path; }

  // Every line of the record file, in order.
  std::vector<std::string> record_lines() const;
  // Accepted Reboot calls; refused ones (with --reboot-error).
  std::vector<RebootRecord> reboots() const;
  std::vector<RebootRecord> refused() const;

  // Replaces fake-logind by one with another configuration, on the same bus.
  void restart_logind(FakeLogindConfig config);
  // Stops fake-logind and leaves the bus without a login manager.
  void stop_logind();

  pid_t daemon_pid() const { return m_daemon_pid; }
  pid_t logind_pid() const { return m_logind_pid; }

 private:
  void start_daemon();
  void start_logind(const FakeLogindConfig& config);
  std::vector<RebootRecord> parse_records(bool refused) const;

  std::string m_dir;
  std::string m_record_path;
  std::string m_address;
  pid_t m_daemon_pid = -1;
  pid_t m_logind_pid = -1;
};

// Aborts the process unless DBUS_SYSTEM_BUS_ADDRESS is set and names only
// unix:path= sockets that are not the machine's system bus
// (/run/dbus/system_bus_socket, /var/run/dbus/system_bus_socket). Call it
// before anything that can reach ExitWindowsEx.
void require_private_system_bus();

// Whether `address` passes require_private_system_bus's rules.
bool is_private_bus_address(const std::string& address);

// A unix:path= address that no socket can ever have (under /proc).
std::string dead_bus_address();

}  // namespace quorin::test
