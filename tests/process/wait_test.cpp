// Waiting on a process handle, its exit code, and closing it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "process_test_util.h"
#include "win32.h"

using namespace process_test;

namespace {

// Starts a small probe program through launch and checks what waiting on its handle reports
// before, during and after its end. The fixture passes the probe two file paths through the
// environment: one where it reports its pid and progress, one whose creation lets it end. A test
// therefore decides when the child ends by writing the release file, and judges by the report
// whether a wait returned too early. The environment must be in place before launch. Derived
// fixtures add a table of exit codes and a thread that fires signals at the waiter.
class ProcessWait : public ::testing::Test {
 protected:
  TempDir m_dir;
  std::string m_report = m_dir.file("report");
  std::string m_release = m_dir.file("release");
  ScopedEnv m_report_env{"PROBE_REPORT", m_report};
  ScopedEnv m_wait_env{"PROBE_WAIT_FILE", m_release};
  std::string m_setup = install_probe(m_dir.file("setup"));
};

TEST_F(ProcessWait, TimesOutWhileTheProcessRunsThenSeesItsEnd) {
  // Must be set before launch; the 7 comes back as the exit code once the wait has succeeded.
  ScopedEnv exit_env("PROBE_EXIT", "7");
  Launch l = launch(m_setup.c_str(), nullptr, nullptr);
  ASSERT_TRUE(l.ok) << l.error;
  // The release file does not exist yet, so the probe is still running: a zero timeout only polls,
  // and 30 ms must run out.
  EXPECT_EQ(WaitForSingleObject(l.process, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(l.process, 30), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(l.process, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));

  write_text(m_release, "", 0600);
  EXPECT_EQ(WaitForSingleObject(l.process, INFINITE), WAIT_OBJECT_0);
  // Read once without polling: the report has to be complete at the moment the wait returns.
  EXPECT_TRUE(read_report(m_report).done) << "the wait ended before the process did";
  ASSERT_TRUE(GetExitCodeProcess(l.process, &code));
  EXPECT_EQ(code, 7u);
  // An ended process stays signalled.
  EXPECT_EQ(WaitForSingleObject(l.process, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(l.process, INFINITE), WAIT_OBJECT_0);

  EXPECT_TRUE(CloseHandle(l.process));
  EXPECT_FALSE(child_pids().count(read_report(m_report).pid)) << "the ended child was not reaped";
  // Clears the last error so that the code read below can only come from the failed wait.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(l.process, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ProcessWait, FiniteWaitSeesAnEndThatComesDuringIt) {
  Launch l = launch(m_setup.c_str(), nullptr, nullptr);
  ASSERT_TRUE(l.ok);
  // The main thread blocks in the wait, so another thread has to write the release file. The
  // launch is asserted before this thread starts, because leaving the test with an unjoined
  // std::thread would terminate the program.
  std::thread releaser([&] {
    // Released only once the probe is known to be running, so the wait below
    // really starts before the end.
    wait_until([&] { return read_report(m_report).present; });
    write_text(m_release, "", 0600);
  });
  // Ten minutes is far beyond the probe's life, so the result tells a noticed end from a timeout.
  // EXPECT rather than ASSERT lets a failure still reach the join.
  EXPECT_EQ(WaitForSingleObject(l.process, 600000), WAIT_OBJECT_0);
  releaser.join();
  EXPECT_TRUE(read_report(m_report).done);
  CloseHandle(l.process);
}

// The name becomes the test's suffix, so it must be unique and alphanumeric; the body is the
// script's only command after the #! line.
struct ExitCase {
  const char* name;
  const char* script_body;
  DWORD code;
};

class ProcessExitCode : public ProcessWait, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ProcessExitCode, IsTheStatusOr128PlusTheSignal) {
  std::string script = m_dir.file("ends.sh");
  // Mode 0644 carries no execute bit, and the launch is still expected to succeed.
  write_text(script, std::string("#!/bin/sh\n") + GetParam().script_body + "\n", 0644);
  Launch l = launch(script.c_str(), nullptr, nullptr);
  ASSERT_TRUE(l.ok) << l.error;
  ASSERT_EQ(WaitForSingleObject(l.process, INFINITE), WAIT_OBJECT_0);
  // A value that no case expects, so a call that leaves it untouched fails the comparison.
  DWORD code = 12345;
  ASSERT_TRUE(GetExitCodeProcess(l.process, &code));
  EXPECT_EQ(code, GetParam().code);
  CloseHandle(l.process);
}

// 255 is the highest status eight bits can hold. In the last two, $$ is the shell's own pid, so
// the script kills itself: SIGKILL is 9 and gives 137, SIGTERM is 15 and gives 143.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessExitCode,
                         ::testing::Values(ExitCase{"Zero", "exit 0", 0}, ExitCase{"Seven", "exit 7", 7},
                                           ExitCase{"Highest", "exit 255", 255},
                                           ExitCase{"Killed", "kill -KILL $$", 128 + SIGKILL},
                                           ExitCase{"Terminated", "kill -TERM $$", 128 + SIGTERM}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// Signals that reach the waiting thread (as Ctrl-C reaches the stub while its
// setup program runs) must not end the wait.
std::atomic<int> g_interruptions{0};
void count_interruption(int) { ++g_interruptions; }

class ProcessWaitUnderSignals : public ProcessWait, public ::testing::WithParamInterface<DWORD> {};

TEST_P(ProcessWaitUnderSignals, KeepsWaitingUntilTheProcessEnds) {
  struct sigaction handler {
  }, old{};
  handler.sa_handler = count_interruption;  // no SA_RESTART: calls see EINTR
  sigemptyset(&handler.sa_mask);
  // Installed before any signal is sent, since the default action of SIGUSR1 would end the test
  // program.
  sigaction(SIGUSR1, &handler, &old);
  g_interruptions = 0;

  Launch l = launch(m_setup.c_str(), nullptr, nullptr);
  ASSERT_TRUE(l.ok);
  // Taken here because inside the lambda pthread_self would name the interrupting thread.
  // pthread_kill then aims at the thread that waits.
  pthread_t waiter = pthread_self();
  std::atomic<bool> waiting_done{false};
  std::thread interrupter([&] {
    wait_until([&] { return read_report(m_report).present; });
    // Up to 50 signals, about a millisecond apart, arrive before the release file exists, so they
    // hit a wait that cannot rightly end yet. The flag stops them early if it ends all the same.
    for (int i = 0; i < 50 && !waiting_done; ++i) {
      pthread_kill(waiter, SIGUSR1);
      usleep(1000);
    }
    write_text(m_release, "", 0600);
  });
  // The result is only stored here, so that the join and the restored handler come before any
  // check.
  DWORD result = WaitForSingleObject(l.process, GetParam());
  waiting_done = true;
  interrupter.join();
  // Only after the join: a signal still on its way would otherwise meet the default action.
  sigaction(SIGUSR1, &old, nullptr);

  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_TRUE(read_report(m_report).done) << "the wait ended before the process did";
  EXPECT_GT(g_interruptions.load(), 0) << "the wait was never interrupted; the test proves nothing";
  CloseHandle(l.process);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ProcessWaitUnderSignals, ::testing::Values(INFINITE, 600000u),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                           return info.param == INFINITE ? std::string("Infinite") : std::string("Finite");
                         });

TEST_F(ProcessWait, ClosingTheHandleNeverKillsAndTheChildIsReapedLater) {
  Launch l = launch(m_setup.c_str(), nullptr, nullptr);
  ASSERT_TRUE(l.ok);
  ASSERT_TRUE(wait_until([&] { return read_report(m_report).present; }));
  // Read while the handle is open, to follow the child by pid after the handle is gone.
  pid_t pid = read_report(m_report).pid;
  EXPECT_TRUE(CloseHandle(l.process));

  write_text(m_release, "", 0600);
  EXPECT_TRUE(wait_until([&] { return read_report(m_report).done; })) << "the child did not live on";

  // Once it has ended, the layer collects it at its next process call.
  ASSERT_TRUE(wait_until([&] {
    // The line starts like "123 (setup) S", so the third word is the state. Z means ended but not
    // yet collected, which shows that nothing has reaped the child so far.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string ignored, state;
    stat >> ignored >> ignored >> state;
    return state == "Z";
  }));
  std::string other_report = m_dir.file("report2");
  ScopedEnv report_env("PROBE_REPORT", other_report);
  // The second probe's release file exists before its launch, so it need not be held, and its own
  // report path leaves the first report alone.
  write_text(other_report + ".go", "", 0600);
  ScopedEnv wait_env("PROBE_WAIT_FILE", other_report + ".go");
  Launch next = launch(m_setup.c_str(), nullptr, nullptr);
  ASSERT_TRUE(next.ok);
  EXPECT_EQ(WaitForSingleObject(next.process, INFINITE), WAIT_OBJECT_0);
  CloseHandle(next.process);
  EXPECT_FALSE(child_pids().count(pid)) << "the abandoned child is still a zombie";
}

TEST(ProcessHandles, OnlyProcessHandlesCanBeWaitedFor) {
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A valid handle of another kind: being open is not enough for a wait or an exit code.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(token, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(token, &code));
  CloseHandle(token);

  // The calling process is by definition still running; a null result pointer must give failure.
  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_FALSE(GetExitCodeProcess(GetCurrentProcess(), nullptr));
}

}  // namespace
