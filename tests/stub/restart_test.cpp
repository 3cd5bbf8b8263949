// The restart: the privilege step on Windows NT, none elsewhere, and a
// request that reaches the (fake) login manager only when it may.
#include <gtest/gtest.h>

#include <filesystem>

#include "controller/controller.h"
#include "kernel/testing.h"
#include "private_bus.h"
#include "security/testing.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using quorin::test::FakeLogindConfig;
using quorin::test::PrivateBus;

namespace {

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The security state is kept for the whole process, so it is cleared both before and after
    // each test.
    platform::reset_security_for_testing();
    // nullopt drops the override; the version then seen counts as Windows NT, as the second test
    // shows.
    platform::set_version_override_for_testing(std::nullopt);
    // Root holds CAP_SYS_BOOT; the tests decide through the login manager alone.
    platform::set_ignore_cap_sys_boot_for_testing(true);
  }
  void TearDown() override {
    m_bus.reset();
    platform::reset_security_for_testing();
    platform::set_version_override_for_testing(std::nullopt);
  }
  // The fake login manager gets canReboot as its answer when the bus is built. The reference
  // returned is dead once m_bus is reset or Bus() is called again.
  PrivateBus& Bus(const std::string& canReboot = "yes") {
    FakeLogindConfig config;
    config.can_reboot = canReboot;
    m_bus = std::make_unique<PrivateBus>(m_dir.str(), config);
    quorin::test::require_private_system_bus();
    return *m_bus;
  }

  quorin::test::TempDir m_dir{"quorin-restart"};
  // Declared after m_dir and so destroyed before it, while the bus's folder still exists.
  std::unique_ptr<PrivateBus> m_bus;
};

}  // namespace

TEST_F(Restart, WithoutWindowsNTNoTokenIsOpenedAndTheRestartIsAskedAtOnce) {
  // 1 Windows 95, 0 Win32s, -1 a version that cannot be read.
  for (int platformId : {1, 0, -1}) {
    PrivateBus& bus = Bus();
    // Empties the record, so that the counts below belong to this pass alone.
    platform::reset_security_for_testing();
    platform::set_version_override_for_testing(platformId);
    EXPECT_FALSE(IsWindowsNT()) << platformId;
    RestartWindows();
    platform::SecurityRecord record = platform::security_record_for_testing();
    EXPECT_TRUE(record.token_opens.empty()) << platformId;
    ASSERT_EQ(record.exit_windows_calls.size(), 1u) << platformId;
    EXPECT_EQ(record.exit_windows_calls[0].flags, (UINT)EWX_REBOOT);
    EXPECT_EQ(record.exit_windows_calls[0].reason, 0u);
    // The privilege is not enabled, so the layer refuses before the bus.
    EXPECT_TRUE(bus.reboots().empty()) << platformId;
    // The next Bus() builds its new bus before the assignment drops an old one; without this reset
    // two would share m_dir for a time.
    m_bus.reset();
  }
}

TEST_F(Restart, OnWindowsNTTheShutdownPrivilegeIsEnabledFirst) {
  PrivateBus& bus = Bus("yes");
  EXPECT_TRUE(IsWindowsNT());
  RestartWindows();
  platform::SecurityRecord record = platform::security_record_for_testing();
  // Compares the whole list: one open, with the access mask 0x28, and no second try.
  ASSERT_EQ(record.token_opens, std::vector<DWORD>{0x28});
  EXPECT_EQ(record.token_closes, 1u);
  ASSERT_EQ(record.adjust_calls.size(), 1u);
  const platform::AdjustPrivilegesCall& adjust = record.adjust_calls[0];
  EXPECT_FALSE(adjust.disable_all);
  EXPECT_EQ(adjust.privilege_count, 1u);
  EXPECT_EQ(adjust.first_attributes, (DWORD)SE_PRIVILEGE_ENABLED);
  // The id is looked up by name, so the test does not depend on its number.
  LUID shutdown;
  ASSERT_TRUE(LookupPrivilegeValueA(NULL, SE_SHUTDOWN_NAME, &shutdown));
  EXPECT_EQ(adjust.first_luid.LowPart, shutdown.LowPart);
  EXPECT_EQ(adjust.buffer_length, 0u);
  EXPECT_FALSE(adjust.previous_state_given);
  ASSERT_EQ(record.exit_windows_calls.size(), 1u);
  ASSERT_EQ(bus.reboots().size(), 1u);
  EXPECT_TRUE(bus.reboots()[0].interactive);
}

TEST_F(Restart, TwoRequestsOpenAndCloseTheTokenTwice) {
  PrivateBus& bus = Bus("yes");
  RestartWindows();
  RestartWindows();
  platform::SecurityRecord record = platform::security_record_for_testing();
  // The token is not kept between requests; each open has its close.
  EXPECT_EQ(record.token_opens.size(), 2u);
  EXPECT_EQ(record.token_closes, 2u);
  EXPECT_EQ(record.exit_windows_calls.size(), 2u);
  EXPECT_EQ(bus.reboots().size(), 2u);
}

TEST_F(Restart, AFailingPrivilegeStepGivesUpQuietly) {
  struct Case {
    const char* what;
    bool tokenFails, adjustFails;
    unsigned closes;
  };
  // When the token cannot be opened there is nothing to close, hence 0; when the adjustment fails
  // the open token still has to be closed, hence 1.
  for (Case c : {Case{"token", true, false, 0}, Case{"adjust", false, true, 1}}) {
    PrivateBus& bus = Bus("yes");
    platform::reset_security_for_testing();
    platform::set_ignore_cap_sys_boot_for_testing(true);
    // Both switches are set on each pass, which turns the first case's token failure off again in
    // the second.
    platform::set_open_process_token_failure_for_testing(c.tokenFails);
    platform::set_adjust_privileges_failure_for_testing(c.adjustFails);
    RestartWindows();
    platform::SecurityRecord record = platform::security_record_for_testing();
    EXPECT_EQ(record.token_closes, c.closes) << c.what;
    EXPECT_TRUE(record.exit_windows_calls.empty()) << c.what;
    EXPECT_TRUE(bus.reboots().empty()) << c.what;
    m_bus.reset();
  }
}

TEST_F(Restart, APrivilegeTheUserDoesNotHoldIsAskedForAndRefused) {
  PrivateBus& bus = Bus("no");
  RestartWindows();
  platform::SecurityRecord record = platform::security_record_for_testing();
  // A Win32 AdjustTokenPrivileges call can succeed without granting the privilege, so the restart
  // goes on to the exit call and is refused there.
  EXPECT_EQ(record.adjust_calls.size(), 1u);
  EXPECT_EQ(record.exit_windows_calls.size(), 1u) << "the restart is still asked for";
  EXPECT_TRUE(bus.reboots().empty()) << "and refused for want of the privilege";
}
