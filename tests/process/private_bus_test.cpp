// test_support's private bus: what its guard lets through, and that it
// leaves nothing behind.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "private_bus.h"
#include "process_test_util.h"

using namespace process_test;

namespace {

TEST(PrivateBusGuard, LetsOnlyPrivateUnixSocketsThrough) {
  struct Case {
    const char* address;
    bool allowed;
  };
  // The refused rows include other spellings of the system socket: a doubled slash, a ".." step
  // and %2F escapes. A list is refused if one entry is bad, even when the first is fine. Among
  // extra keys, guid passes while an unknown one does not.
  const Case cases[] = {
      {"", false},
      {"unix:path=/run/dbus/system_bus_socket", false},
      {"unix:path=/var/run/dbus/system_bus_socket", false},
      {"unix:path=/run/dbus/../dbus/system_bus_socket", false},
      {"unix:path=//run/dbus/system_bus_socket", false},
      {"unix:path=%2Frun%2Fdbus%2Fsystem_bus_socket", false},
      {"unix:path=/tmp/t/sock;unix:path=/run/dbus/system_bus_socket", false},
      {"unix:abstract=/tmp/dbus-test", false},
      {"unix:tmpdir=/tmp", false},
      {"tcp:host=127.0.0.1,port=4000", false},
      {"unixexec:path=/bin/sh", false},
      {"unix:path=/tmp/t/sock,noise=1", false},
      {"unix:path=/tmp/t/sock", true},
      {"unix:path=/tmp/t/sock,guid=0123456789abcdef0123456789abcdef", true},
      {"unix:path=/proc/quorin-no-system-bus/socket", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quorin::test::is_private_bus_address(c.address), c.allowed) << c.address;
  }
  // This address is what the environment holds once a PrivateBus has ended, so the guard has to
  // accept it.
  EXPECT_TRUE(quorin::test::is_private_bus_address(quorin::test::dead_bus_address()));
}

// EXPECT_DEATH runs its statement in a child process, so these environment changes do not reach
// the tests that follow. The text is matched against what the child prints to stderr.
TEST(PrivateBusGuardDeathTest, AbortsWhenTheAddressIsUnsetOrReal) {
  EXPECT_DEATH(
      {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        quorin::test::require_private_system_bus();
      },
      "private bus");
  EXPECT_DEATH(
      {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/var/run/dbus/system_bus_socket", 1);
        quorin::test::require_private_system_bus();
      },
      "private bus");
}

TEST(PrivateBusGuard, BinaryStartsPointedAwayFromTheSystemBus) {
  // Set by test_support before main: whatever the environment said, a
  // test that forgets its bus reaches no real one.
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  EXPECT_TRUE(quorin::test::is_private_bus_address(address)) << address;
}

// The pids and the record path are copied out of the inner scope because they are checked after
// the bus is destroyed. The folder outlives the bus, so the later stat looks at what the bus
// itself removed.
TEST(PrivateBus, StopsEverythingAndRemovesItsFolder) {
  TempDir dir;
  pid_t daemon = -1, logind = -1;
  std::string record;
  {
    quorin::test::PrivateBus bus(dir.path());
    daemon = bus.daemon_pid();
    logind = bus.logind_pid();
    record = bus.record_path();
    EXPECT_EQ(std::string(std::getenv("DBUS_SYSTEM_BUS_ADDRESS")), bus.address());
    // Signal 0 delivers nothing and just reports whether the process exists.
    EXPECT_EQ(kill(daemon, 0), 0);
    EXPECT_EQ(kill(logind, 0), 0);
  }
  // A child that has exited but was not waited for still exists to kill, so this check needs the
  // process to be reaped as well as stopped.
  EXPECT_NE(kill(daemon, 0), 0) << "dbus-daemon still runs";
  EXPECT_NE(kill(logind, 0), 0) << "fake-logind still runs";
  struct stat st;
  // Cuts the record path at its last slash to get the folder that held it.
  EXPECT_NE(stat(record.substr(0, record.rfind('/')).c_str(), &st), 0) << "the bus folder is left behind";
  EXPECT_EQ(std::string(std::getenv("DBUS_SYSTEM_BUS_ADDRESS")), quorin::test::dead_bus_address());
}

}  // namespace
