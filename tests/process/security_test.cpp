// The token, the shutdown privilege and the restart request, against
// fake-logind on a private bus. Every test here that can reach ExitWindowsEx
// starts its bus and checks it before doing anything else.
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "child.h"
#include "private_bus.h"
#include "security/testing.h"
#include "process_test_util.h"
#include "win32.h"

using namespace process_test;
using quorin::test::FakeLogindConfig;
using quorin::test::PrivateBus;

namespace {

// Adjusting needs the first right. The tests also compare this exact mask with the one recorded
// for each token open.
constexpr DWORD kStubAccess = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
constexpr UINT kPowerOff = 0x00000008;  // EWX_POWEROFF

// A call's result with the last error read right after it, before another call can replace that
// error.
struct Outcome {
  BOOL result = FALSE;
  DWORD error = 0;
};

// The privilege step as a program does it: open the token, look the
// privilege up, enable it, close the token.
Outcome enable_shutdown_privilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), kStubAccess, &token)) return {FALSE, GetLastError()};
  TOKEN_PRIVILEGES privileges{};
  LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges returns TRUE even when it assigned nothing, and only the last error
  // tells. The marker value shows that the call sets ERROR_SUCCESS itself and does not merely
  // leave an old 0 standing.
  SetLastError(0xDEADBEEF);
  Outcome outcome;
  outcome.result = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  // Read before CloseHandle, which may set a last error of its own.
  outcome.error = GetLastError();
  CloseHandle(token);
  return outcome;
}

// Asks for a restart with reason 0. The marker is set first, so an error code that the call failed
// to set would stand out in the comparison.
Outcome restart(UINT flags = EWX_REBOOT) {
  SetLastError(0xDEADBEEF);
  Outcome outcome;
  outcome.result = ExitWindowsEx(flags, 0);
  outcome.error = GetLastError();
  return outcome;
}

// Looks at the effective set of the calling thread (pid 0). Version 3 of the interface splits the
// 64 capability bits over two 32-bit elements: CAP_SYS_BOOT is number 22, so element 0 and bit 22.
// If capget fails, the capability counts as absent.
bool has_cap_sys_boot() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_BOOT)].effective & CAP_TO_MASK(CAP_SYS_BOOT)) != 0;
}

// Clears the bit in all three sets. Effective must stay a subset of permitted or capset refuses,
// and with the permitted bit gone the process cannot raise the capability again. That is why this
// is called in a forked child only. The sets are read back to confirm the change.
bool drop_cap_sys_boot() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  unsigned index = CAP_TO_INDEX(CAP_SYS_BOOT);
  data[index].effective &= ~CAP_TO_MASK(CAP_SYS_BOOT);
  data[index].permitted &= ~CAP_TO_MASK(CAP_SYS_BOOT);
  data[index].inheritable &= ~CAP_TO_MASK(CAP_SYS_BOOT);
  return syscall(SYS_capset, &header, data) == 0 && !has_cap_sys_boot();
}

// Runs `body` in a forked child and returns what it returned; the child
// leaves by _exit, so nothing of the parent (its bus above all) is torn
// down by it.
std::string in_child(bool without_cap_sys_boot, const std::function<std::string()>& body) {
  const quorin::test::ChildResult child = quorin::test::run_forked([&](int out_fd) {
    // A failed drop becomes the child's text in place of the body's result, so the caller's
    // comparison fails with the cause in view.
    std::string text = without_cap_sys_boot && !drop_cap_sys_boot() ? "capset failed" : body();
    [[maybe_unused]] ssize_t written = write(out_fd, text.data(), text.size());
    return 0;
  });
  // Output of a child that ended badly is kept but marked, so it cannot equal an expected outcome.
  return child.exit_code() == 0 ? child.out : child.out + " (child failed)";
}

// Puts both outcomes on one line, result before error: an adjust that assigned nothing and a
// refused restart give "adjust=1/1300 enabled=0 exit=0/1314". The enabled state is read from the
// calling process at this moment, so it must be called in the process that made the two calls.
std::string describe(const Outcome& adjust, const Outcome& exit) {
  std::ostringstream out;
  out << "adjust=" << adjust.result << "/" << adjust.error
      << " enabled=" << platform::shutdown_privilege_enabled_for_testing() << " exit=" << exit.result << "/"
      << exit.error;
  return out.str();
}

FakeLogindConfig logind_answering(const char* answer) {
  FakeLogindConfig config;
  config.can_reboot = answer;
  return config;
}

FakeLogindConfig logind_refusing(const char* error_name) {
  FakeLogindConfig config;
  config.reboot_error = error_name;
  return config;
}

FakeLogindConfig logind_watching(const std::string& glob) {
  FakeLogindConfig config;
  config.watch_glob = glob;
  return config;
}

// Gives each test its own folder, private bus and reset security state. A derived fixture changes
// how the fake logind behaves by overriding bus_config, which SetUp calls; a test may also call
// start_bus again to replace the bus.
class Restart : public ::testing::Test {
 protected:
  // The bus comes first, before any call that could reach the restart.
  void SetUp() override { start_bus(bus_config()); }
  // The security state belongs to the process and outlives the fixture, so without this it would
  // carry over into the next test.
  void TearDown() override { platform::reset_security_for_testing(); }
  virtual FakeLogindConfig bus_config() { return {}; }

  void start_bus(FakeLogindConfig config) {
    // The old bus must be gone before a new one starts in the same folder.
    m_bus.reset();
    m_bus = std::make_unique<PrivateBus>(m_dir.path(), config);
    // Must come before anything that can lead to ExitWindowsEx, so that a restart request cannot
    // go to the machine's own bus.
    quorin::test::require_private_system_bus();
    platform::reset_security_for_testing();
  }

  // Declared before m_bus, so the bus is destroyed first, while its folder still exists.
  TempDir m_dir;
  std::unique_ptr<PrivateBus> m_bus;
};

TEST_F(Restart, EachRestartRequestReachesLogindOnce) {
  platform::set_ignore_cap_sys_boot_for_testing(true);  // logind's "yes" alone decides
  Outcome adjust = enable_shutdown_privilege();
  EXPECT_TRUE(adjust.result);
  EXPECT_EQ(adjust.error, static_cast<DWORD>(ERROR_SUCCESS));

  Outcome first = restart();
  EXPECT_TRUE(first.result) << first.error;
  EXPECT_EQ(first.error, static_cast<DWORD>(ERROR_SUCCESS));
  // Counted between the two requests: a total of 2 at the end could also come from one request
  // sent twice and another lost.
  ASSERT_EQ(m_bus->reboots().size(), 1u) << "one request, one Reboot call";
  Outcome second = restart();
  EXPECT_TRUE(second.result);
  auto reboots = m_bus->reboots();
  ASSERT_EQ(reboots.size(), 2u);
  for (const auto& reboot : reboots) {
    EXPECT_TRUE(reboot.interactive);
    // The bus reports the sender's effective user, so this ties the request to this very process.
    EXPECT_EQ(reboot.uid, static_cast<unsigned>(geteuid()));
  }
  EXPECT_TRUE(m_bus->refused().empty());
}

TEST_F(Restart, TheRecordShowsTwoRestartSequences) {
  for (int i = 0; i < 2; ++i) {
    enable_shutdown_privilege();
    restart();
  }
  platform::SecurityRecord record = platform::security_record_for_testing();
  // The masks are kept in call order, one per open. Two sequences must therefore give exactly two
  // equal entries, with as many closes.
  EXPECT_EQ(record.token_opens, (std::vector<DWORD>{kStubAccess, kStubAccess}));
  EXPECT_EQ(record.token_open_failures, 0u);
  EXPECT_EQ(record.token_closes, 2u);
  ASSERT_EQ(record.adjust_calls.size(), 2u);
  EXPECT_EQ(record.adjust_calls[0].privilege_count, 1u);
  // 19 is the fixed LUID value of the shutdown privilege on Windows.
  EXPECT_EQ(record.adjust_calls[0].first_luid.LowPart, 19u);
  EXPECT_EQ(record.adjust_calls[0].first_attributes, static_cast<DWORD>(SE_PRIVILEGE_ENABLED));
  // enable_shutdown_privilege passes null for the previous state, and the record tells that apart
  // from a given buffer.
  EXPECT_FALSE(record.adjust_calls[0].previous_state_given);
  ASSERT_EQ(record.exit_windows_calls.size(), 2u);
  EXPECT_EQ(record.exit_windows_calls[1].flags, static_cast<UINT>(EWX_REBOOT));
  EXPECT_EQ(record.exit_windows_calls[1].reason, 0u);
  EXPECT_EQ(record.reboot_requests_accepted, 2u);
  EXPECT_EQ(m_bus->reboots().size(), 2u);
}

TEST_F(Restart, WithoutTheEnabledPrivilegeNothingIsAsked) {
  Outcome refused = restart();
  EXPECT_FALSE(refused.result);
  EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

  // Enabled, then disabled again: refused as well.
  ASSERT_TRUE(enable_shutdown_privilege().result);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), kStubAccess, &token));
  // With DisableAllPrivileges set to TRUE the new state is ignored and may be null. This is a
  // different handle from the one that enabled the privilege, so the state must belong to the
  // process token and not to a handle.
  EXPECT_TRUE(AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr));
  CloseHandle(token);
  refused = restart();
  EXPECT_FALSE(refused.result);
  EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

  // Both sides are checked: the bus saw no request, and the platform layer did not count one as
  // sent.
  EXPECT_TRUE(m_bus->record_lines().empty());
  EXPECT_EQ(platform::security_record_for_testing().reboot_requests_sent, 0u);
}

// An answer from logind and whether it makes the privilege count as held.
struct AnswerCase {
  const char* answer;
  bool held;
};

// GetParam is already valid in SetUp, so each case's bus starts with its own answer.
class RestartByLogindAnswer : public Restart, public ::testing::WithParamInterface<AnswerCase> {
  FakeLogindConfig bus_config() override { return logind_answering(GetParam().answer); }
};

TEST_P(RestartByLogindAnswer, DecidesWhetherThePrivilegeIsHeld) {
  // Otherwise a test run with CAP_SYS_BOOT, as root for example, would hold the privilege whatever
  // logind answers.
  platform::set_ignore_cap_sys_boot_for_testing(true);
  Outcome adjust = enable_shutdown_privilege();
  EXPECT_TRUE(adjust.result) << "AdjustTokenPrivileges succeeds either way";
  // ERROR_NOT_ALL_ASSIGNED beside a TRUE result is how the API says that the privilege was not
  // granted.
  EXPECT_EQ(adjust.error, static_cast<DWORD>(GetParam().held ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED));
  EXPECT_EQ(platform::shutdown_privilege_enabled_for_testing(), GetParam().held);

  Outcome exit = restart();
  EXPECT_EQ(exit.result, GetParam().held ? TRUE : FALSE);
  EXPECT_EQ(exit.error, static_cast<DWORD>(GetParam().held ? ERROR_SUCCESS : ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_EQ(m_bus->reboots().size(), GetParam().held ? 1u : 0u);
}

// "challenge" means that the user may restart after authenticating. It counts as held, since the
// request itself is sent as interactive.
INSTANTIATE_TEST_SUITE_P(Answers, RestartByLogindAnswer,
                         ::testing::Values(AnswerCase{"yes", true}, AnswerCase{"challenge", true},
                                           AnswerCase{"no", false}, AnswerCase{"na", false}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           // gtest accepts only letters, digits and underscores in such names, and
                           // they must be unique; the four answers meet both rules.
                           return std::string(info.param.answer);
                         });

// Whether the child gives up the capability, what logind answers, and the line that must result.
struct CapabilityCase {
  const char* name;
  bool drop_cap_sys_boot;
  const char* answer;
  const char* expected;  // describe() of the outcome in the child
};

class RestartByCapability : public Restart, public ::testing::WithParamInterface<CapabilityCase> {
  FakeLogindConfig bus_config() override { return logind_answering(GetParam().answer); }
};

// The real capability, dropped in a child, not the seam.
TEST_P(RestartByCapability, CapSysBootOrLogindMakesThePrivilegeHeld) {
  // CapabilityAlone needs the capability to be there, and the other two cases would have nothing
  // to drop.
  if (!has_cap_sys_boot()) GTEST_SKIP() << "this process has no CAP_SYS_BOOT to keep or drop";
  // The child inherits the bus address from the environment, so its requests arrive at the
  // parent's bus and can be counted here after it has ended.
  std::string outcome = in_child(GetParam().drop_cap_sys_boot, [] {
    Outcome adjust = enable_shutdown_privilege();
    Outcome exit = restart();
    return describe(adjust, exit);
  });
  EXPECT_EQ(outcome, GetParam().expected);
  // Derived from the expected line, not from the outcome, so a wrong outcome cannot adjust its own
  // check. A held privilege must lead to exactly one Reboot call.
  bool held = std::string(GetParam().expected).find("enabled=1") != std::string::npos;
  EXPECT_EQ(m_bus->reboots().size(), held ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartByCapability,
    ::testing::Values(CapabilityCase{"NeitherCapabilityNorLogind", true, "no", "adjust=1/1300 enabled=0 exit=0/1314"},
                      CapabilityCase{"CapabilityAlone", false, "no", "adjust=1/0 enabled=1 exit=1/0"},
                      CapabilityCase{"LogindAlone", true, "yes", "adjust=1/0 enabled=1 exit=1/0"}),
    [](const ::testing::TestParamInfo<CapabilityCase>& info) { return std::string(info.param.name); });

// A unix socket file with nobody listening: connecting is refused.
std::string dead_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds. The structure was zeroed, so the path stays
  // terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Closing the socket does not remove its file, which is what leaves an address that refuses
  // connections.
  close(fd);
  return "unix:path=" + path;
}

TEST_F(Restart, NoBusMeansNoRestartAndNoPrivilegeFromLogind) {
  // Two ways to have no bus: a socket file that refuses the connection, and a path where there is
  // no file at all.
  const std::string addresses[] = {dead_socket(m_dir.file("dead-socket")), "unix:path=" + m_dir.file("missing")};
  for (const std::string& address : addresses) {
    platform::reset_security_for_testing();
    // Enabled while the bus still answers, so that the restart below gets past the privilege check
    // and fails for want of a bus. Otherwise the error would be ERROR_PRIVILEGE_NOT_HELD.
    ASSERT_TRUE(enable_shutdown_privilege().result);  // while the bus is there
    // Holds until the end of this round, after which the next round can enable the privilege over
    // the live bus again.
    ScopedEnv dead("DBUS_SYSTEM_BUS_ADDRESS", address);
    // The address has changed, so it is checked again before ExitWindowsEx can be reached.
    quorin::test::require_private_system_bus();
    Outcome exit = restart();
    EXPECT_FALSE(exit.result) << address;
    EXPECT_EQ(exit.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED)) << address;

    // Without a bus, logind cannot vouch for the user either.
    platform::reset_security_for_testing();
    // With the capability ignored, logind is the only source left, and it cannot be reached.
    platform::set_ignore_cap_sys_boot_for_testing(true);
    Outcome adjust = enable_shutdown_privilege();
    EXPECT_TRUE(adjust.result) << address;
    EXPECT_EQ(adjust.error, static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED)) << address;
    EXPECT_FALSE(platform::shutdown_privilege_enabled_for_testing());
    platform::set_ignore_cap_sys_boot_for_testing(false);
  }
  // The live bus must have seen nothing, neither before nor after the address was swapped.
  EXPECT_TRUE(m_bus->record_lines().empty());
}

TEST_F(Restart, ABusWithoutLogindIsNotSupported) {
  ASSERT_TRUE(enable_shutdown_privilege().result);
  // The bus itself stays up, so connecting works and the failure comes from the missing service.
  // The caller gets the same error as with no bus at all.
  m_bus->stop_logind();
  Outcome exit = restart();
  EXPECT_FALSE(exit.result);
  EXPECT_EQ(exit.error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(platform::security_record_for_testing().reboot_requests_accepted, 0u);
}

// A D-Bus error name that logind returns and the Windows error the caller must see for it.
struct BusErrorCase {
  const char* name;
  const char* error_name;
  DWORD error;
};

class RestartRefusedByLogind : public Restart, public ::testing::WithParamInterface<BusErrorCase> {
  FakeLogindConfig bus_config() override { return logind_refusing(GetParam().error_name); }
};

TEST_P(RestartRefusedByLogind, FailsWithTheMappedError) {
  // The privilege must be held first, or the request would be refused locally and never reach
  // logind.
  ASSERT_TRUE(enable_shutdown_privilege().result);
  Outcome exit = restart();
  EXPECT_FALSE(exit.result);
  EXPECT_EQ(exit.error, GetParam().error);
  auto refused = m_bus->refused();
  // Exactly one entry also shows that a refused request is not sent a second time.
  ASSERT_EQ(refused.size(), 1u) << "the request did not reach logind";
  EXPECT_EQ(refused[0].refused_error, GetParam().error_name);
  EXPECT_TRUE(refused[0].interactive);
  EXPECT_TRUE(m_bus->reboots().empty());
}

// Both authorization failures map to the same access error, while a lock held by another program
// and a shutdown already under way stay distinguishable for the caller.
INSTANTIATE_TEST_SUITE_P(
    Names, RestartRefusedByLogind,
    ::testing::Values(
        BusErrorCase{"AccessDenied", "org.freedesktop.DBus.Error.AccessDenied", ERROR_ACCESS_DENIED},
        BusErrorCase{"InteractiveAuthorizationRequired", "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
                     ERROR_ACCESS_DENIED},
        BusErrorCase{"BlockedByInhibitorLock", "org.freedesktop.login1.BlockedByInhibitorLock", ERROR_NOT_READY},
        BusErrorCase{"OperationInProgress", "org.freedesktop.login1.OperationInProgress", ERROR_SHUTDOWN_IN_PROGRESS},
        // A name with no meaning here: sd-bus makes it EIO.
        BusErrorCase{"UnknownName", "org.example.Unexpected", ERROR_GEN_FAILURE}),
    [](const ::testing::TestParamInfo<BusErrorCase>& info) { return std::string(info.param.name); });

// A flag combination for ExitWindowsEx and whether it may lead to a request.
struct FlagsCase {
  const char* name;
  UINT flags;
  bool accepted;
};

class RestartFlags : public Restart, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(RestartFlags, OnlyARestartIsEverAsked) {
  // With the privilege held, a refusal below can come only from the flags.
  ASSERT_TRUE(enable_shutdown_privilege().result);
  Outcome exit = restart(GetParam().flags);
  EXPECT_EQ(exit.result, GetParam().accepted ? TRUE : FALSE);
  EXPECT_EQ(exit.error, static_cast<DWORD>(GetParam().accepted ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED));
  // Counts everything in the bus record, so a refused combination must not have sent a call of
  // another kind either.
  EXPECT_EQ(m_bus->record_lines().size(), GetParam().accepted ? 1u : 0u);
  // The flags are recorded for refused calls too. at() throws if no call was recorded, where an
  // index would read past the end.
  EXPECT_EQ(platform::security_record_for_testing().exit_windows_calls.at(0).flags, GetParam().flags);
}

// EWX_LOGOFF is 0, EWX_SHUTDOWN 1, EWX_REBOOT 2 and EWX_FORCE 4. The restart bit alone does not
// decide: 2 | 1 = 3 is refused because it also asks for a shutdown, while 2 | 4 = 6 is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, RestartFlags,
                         ::testing::Values(FlagsCase{"LogOff", EWX_LOGOFF, false},
                                           FlagsCase{"ShutDown", EWX_SHUTDOWN, false},
                                           FlagsCase{"PowerOff", kPowerOff, false},
                                           FlagsCase{"ForcedShutDown", EWX_SHUTDOWN | EWX_FORCE, false},
                                           FlagsCase{"RebootAndShutDown", EWX_REBOOT | EWX_SHUTDOWN, false},
                                           FlagsCase{"Reboot", EWX_REBOOT, true},
                                           FlagsCase{"ForcedRebootIsAskedPolitely", EWX_REBOOT | EWX_FORCE, true}),
                         [](const ::testing::TestParamInfo<FlagsCase>& info) { return std::string(info.param.name); });

TEST_F(Restart, FakeLogindReportsWhetherTheWatchedFolderExists) {
  // SetUp has already started a bus with the default settings; this one replaces it, because the
  // pattern to watch is given when the bus starts.
  start_bus(logind_watching(m_dir.file("KVW*.TMP")));
  ASSERT_TRUE(enable_shutdown_privilege().result);
  std::string folder = m_dir.file("KVW1A.TMP");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_TRUE(restart().result);
  // The folder goes away between the two requests, and the record is read only after both. The
  // differing values therefore show that each entry keeps the state at the time of its own
  // request.
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  EXPECT_TRUE(restart().result);
  auto reboots = m_bus->reboots();
  ASSERT_EQ(reboots.size(), 2u);
  EXPECT_TRUE(reboots[0].folder_exists);
  EXPECT_FALSE(reboots[1].folder_exists);
}

// sd-bus is found at run time only: without a usable library the program
// still runs and the restart fails quietly. The test runs itself again with
// a libsystemd.so.0 that has no sd-bus first on the library path; the child
// inherits this test's private bus, so a request that got through anyway
// would show in its record.
TEST(NoSdBus, RestartIsNotSupportedWithoutTheLibrary) {
  // The variable marks the second run of this same test, which does the real checking and must
  // return before it would start a child of its own.
  if (std::getenv("QUORIN_NO_SD_BUS_CHILD")) {
    quorin::test::require_private_system_bus();
    Outcome adjust = enable_shutdown_privilege();  // CAP_SYS_BOOT alone: logind is out of reach
    Outcome exit = restart();
    // The child's output is merged into what the parent shows on failure, so this line explains a
    // failed check.
    std::printf("child: %s\n", describe(adjust, exit).c_str());
    // 50 is ERROR_NOT_SUPPORTED: the capability alone enables the privilege, but without sd-bus
    // the request cannot be sent.
    EXPECT_EQ(describe(adjust, exit), "adjust=1/0 enabled=1 exit=0/50");
    return;
  }
  if (!has_cap_sys_boot()) GTEST_SKIP() << "the child needs CAP_SYS_BOOT to enable the privilege without logind";
  TempDir dir;
  PrivateBus bus(dir.path());
  quorin::test::require_private_system_bus();

  // Limits the child to this one test; without the filter it would run the whole suite again.
  const std::string filter = "--gtest_filter=NoSdBus.RestartIsNotSupportedWithoutTheLibrary";
  quorin::test::ChildOptions options;
  options.env =
      quorin::test::environment_with({{"QUORIN_NO_SD_BUS_CHILD", "1"}, {"LD_LIBRARY_PATH", QUORIN_NO_SD_BUS_DIR}});
  options.output = quorin::test::ChildOptions::Output::Merge;
  // /proc/self/exe names the running test binary, however it was started. A check that fails in
  // the child makes its exit code nonzero.
  const quorin::test::ChildResult child = quorin::test::run_child({"/proc/self/exe", filter}, options);
  EXPECT_EQ(child.exit_code(), 0) << "the child's checks failed:\n" << child.out;
  EXPECT_TRUE(bus.record_lines().empty()) << "a restart request got through without sd-bus";
}

// ---- the token calls themselves ---------------------------------------------------

class Token : public Restart {};

// The rows fix the rules: case does not matter, the whole name must match, an empty system name
// means this machine just as null does, and another machine is not supported.
TEST_F(Token, LookupKnowsOnlyTheShutdownPrivilege) {
  struct Case {
    const char* system;
    const char* name;
    BOOL result;
    DWORD error;
  };
  const Case cases[] = {
      {nullptr, "SeShutdownPrivilege", TRUE, ERROR_SUCCESS},
      {"", "seshutdownprivilege", TRUE, ERROR_SUCCESS},
      {nullptr, "SeDebugPrivilege", FALSE, ERROR_NO_SUCH_PRIVILEGE},
      {nullptr, "", FALSE, ERROR_NO_SUCH_PRIVILEGE},
      {nullptr, "SeShutdownPrivilegeX", FALSE, ERROR_NO_SUCH_PRIVILEGE},
      {"otherhost", "SeShutdownPrivilege", FALSE, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    // Arbitrary marker values, so that a failed lookup that wrote to the LUID would be noticed.
    LUID luid{0xAAAA, 0x5555};
    SetLastError(0xDEADBEEF);
    EXPECT_EQ(LookupPrivilegeValueA(c.system, c.name, &luid), c.result) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    if (c.result) {
      EXPECT_EQ(luid.LowPart, 19u);
      EXPECT_EQ(luid.HighPart, 0);
    } else {
      EXPECT_EQ(luid.LowPart, 0xAAAAu) << "a failed lookup leaves the LUID alone";
    }
  }
}

// Under a Turkish locale the C library lowers 'I' to a dotless i, so a
// locale-following compare would not know "SESHUTDOWNPRIVILEGE". Privilege
// names fold ASCII letters only, whatever the locale.
TEST_F(Token, LookupFoldsAsciiLettersWhateverTheLocale) {
  TempDir locales;
  ASSERT_FALSE(locales.path().empty());
  const std::string build =
      "/usr/bin/localedef -i tr_TR -f ISO-8859-9 " + locales.path().string() + "/tr_TR.ISO-8859-9";
  ASSERT_EQ(std::system(build.c_str()), 0) << "localedef could not build tr_TR.ISO-8859-9";
  // glibc looks for locales in the folder named by LOCPATH, so it must be set before setlocale is
  // called.
  ScopedEnv locpath("LOCPATH", locales.path());
  ASSERT_NE(setlocale(LC_ALL, "tr_TR.ISO-8859-9"), nullptr);
  // Restores the locale on each way out, including an ASSERT that returns early. The locale is
  // global to the process and would otherwise change the tests that follow.
  struct RestoreLocale {
    ~RestoreLocale() { setlocale(LC_ALL, "C"); }
  } restore;
  // Checks the premise: if this locale lowered 'I' to a plain 'i', the lookup below would pass
  // without proving anything.
  ASSERT_NE(tolower('I'), 'i') << "the locale lowers I to a dotless i";

  LUID luid{};
  EXPECT_TRUE(LookupPrivilegeValueA(nullptr, "SESHUTDOWNPRIVILEGE", &luid));
  EXPECT_EQ(luid.LowPart, 19u);
  // 0xFD is the dotless i in ISO-8859-9. A compare that folds by locale could take it for the
  // letter 'I', but here it must stay a different name.
  EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeShutdownPr\xFDvilege", &luid));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_SUCH_PRIVILEGE);
}

TEST_F(Token, OpensOnlyTheCurrentProcessToken) {
  // Starts as a non-null value so that a call that leaves the output untouched is caught; the
  // failing open further down must set it to null.
  HANDLE token = reinterpret_cast<HANDLE>(1);
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), kStubAccess, &token));
  EXPECT_NE(token, nullptr);
  EXPECT_TRUE(CloseHandle(token));

  token = reinterpret_cast<HANDLE>(1);
  SetLastError(0);
  // A null handle is not the current process: GetCurrentProcess returns a special non-null value.
  EXPECT_FALSE(OpenProcessToken(nullptr, kStubAccess, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(token, nullptr);

  platform::set_open_process_token_failure_for_testing(true);
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), kStubAccess, &token));
  EXPECT_EQ(token, nullptr);
  platform::SecurityRecord record = platform::security_record_for_testing();
  // Three opens were tried: one succeeded and was closed, one had a null process, and one was made
  // to fail. Failed attempts count among the opens as well.
  EXPECT_EQ(record.token_opens.size(), 3u);
  EXPECT_EQ(record.token_open_failures, 2u);
  EXPECT_EQ(record.token_closes, 1u);
}

TEST_F(Token, AdjustChecksItsHandleAndAccess) {
  // One entry: LUID 19 with high part 0, to be enabled.
  TOKEN_PRIVILEGES privileges{1, {{{19, 0}, SE_PRIVILEGE_ENABLED}}};
  SetLastError(0);
  EXPECT_FALSE(AdjustTokenPrivileges(nullptr, FALSE, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  HANDLE query_only = nullptr;
  // A valid handle opened without the adjust right, so the refusal is about access and not about
  // the handle.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &query_only));
  EXPECT_FALSE(AdjustTokenPrivileges(query_only, FALSE, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(query_only);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), kStubAccess, &token));
  platform::set_adjust_privileges_failure_for_testing(true);
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  // Switched off again before the next calls, which must fail or succeed for their own reasons.
  platform::set_adjust_privileges_failure_for_testing(false);
  EXPECT_FALSE(platform::shutdown_privilege_enabled_for_testing());

  // A null new state is allowed only together with DisableAllPrivileges, which is FALSE here.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  TOKEN_PRIVILEGES unknown{1, {{{7777, 0}, SE_PRIVILEGE_ENABLED}}};
  // An unknown LUID does not make the call fail: it returns TRUE and reports through the last
  // error that not everything was assigned.
  EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &unknown, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  EXPECT_FALSE(platform::shutdown_privilege_enabled_for_testing());
  CloseHandle(token);
}

TEST_F(Token, AdjustReportsThePreviousState) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), kStubAccess, &token));
  TOKEN_PRIVILEGES enable{1, {{{19, 0}, SE_PRIVILEGE_ENABLED}}};
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;

  // Too small a buffer: nothing changes, and the size needed is given.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &enable, 4, &previous, &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The size counts the one previous entry, while the 4 bytes offered hold no more than its count
  // field.
  EXPECT_EQ(length, static_cast<DWORD>(sizeof(TOKEN_PRIVILEGES)));
  EXPECT_FALSE(platform::shutdown_privilege_enabled_for_testing());

  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof previous, &previous, &length));
  EXPECT_TRUE(platform::shutdown_privilege_enabled_for_testing());
  EXPECT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Luid.LowPart, 19u);
  // Attributes 0 means that the privilege was present but disabled before this call.
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);

  // The previous state, given back, undoes the change.
  TOKEN_PRIVILEGES undo = previous;
  // `undo` is a separate copy because `previous` is the output buffer of this same call. Its
  // attributes are 0, so the privilege is disabled again, and `previous` now reports it as having
  // been enabled.
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &undo, sizeof previous, &previous, &length));
  EXPECT_FALSE(platform::shutdown_privilege_enabled_for_testing());
  EXPECT_EQ(previous.Privileges[0].Attributes, static_cast<DWORD>(SE_PRIVILEGE_ENABLED));

  // A buffer for the previous state needs somewhere to put its length, so a null length pointer is
  // refused.
  EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof previous, &previous, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(token);
}

}  // namespace
