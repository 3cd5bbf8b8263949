// Installers run where somebody else has a hand in things: another program
// of the same user posting to the controller window, another user
// rearranging a shared temporary directory, a file size limit, a standard
// error nobody reads, a payload naming places outside the working folder.
// Each run must end with exit code 0 and leave nothing of its own behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "child.h"
#include "files.h"
#include "installer_run.h"
#include "project_dirs.h"
#include "stub/identity.h"

namespace fs = std::filesystem;
using sequence::BoxesShown;
using sequence::FixtureSetup;
using sequence::InstallerSandbox;
using sequence::kExtractFailed;
using sequence::kLaunchFailed;
using sequence::kMissing;
using sequence::Row;
using sequence::RunResult;
using sequence::StandardInstaller;
using sequence::Text;

namespace {

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The installer's working folder, once it holds `name`.
fs::path FolderHolding(const fs::path& temp, const std::string& name) {
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(temp, ec)) {
    if (entry.path().filename().string().rfind("KVW", 0) == 0 && fs::exists(entry.path() / name, ec))
      return entry.path();
  }
  return {};
}

std::string Listing(const fs::path& dir) {
  std::string names;
  std::error_code ec;
  for (auto& entry : fs::recursive_directory_iterator(dir, ec)) names += entry.path().string() + " ";
  return names;
}

void ExpectNothingLeft(const fs::path& temp) { EXPECT_TRUE(fs::is_empty(temp)) << "left behind: " << Listing(temp); }

// Starts `argv` with the environment changed as given and waits for it;
// its standard output goes to `out`. The exit code, or 128 + signal.
int RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const fs::path& out) {
  quorin::test::ChildOptions options;
  options.env = quorin::test::environment_with(env);
  const quorin::test::ChildResult child = quorin::test::run_child(argv, options);
  quorin::test::write_text(out, child.out, 0600);
  const int status = child.wait_status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class HostileEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    m_runtime = m_box.dir() / "run";
    fs::create_directory(m_runtime);
    fs::permissions(m_runtime, fs::perms::owner_all);
  }
  // The installer and the programs of this test share one registry of windows.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> env = {}) {
    env["XDG_RUNTIME_DIR"] = m_runtime.string();
    return env;
  }
  // Sends raw posts of `messages` to the controller window from another process.
  int SendFromOutside(const std::vector<std::string>& messages) {
    std::vector<std::string> argv = {(quorin::test::test_programs_dir() / "hostile-sender").string(),
                                     EXTRACTOR_CLASS_NAME, EXTRACTOR_WINDOW_NAME};
    argv.insert(argv.end(), messages.begin(), messages.end());
    return RunProgram(argv, Env({{"TMPDIR", m_box.temp().string()}}), m_box.dir() / "sender.out");
  }
  fs::path Go() const { return m_box.dir() / "go"; }
  void Release() const { std::ofstream(Go()) << "go"; }

  InstallerSandbox m_box;
  fs::path m_runtime;
};

const std::string kClose = "16";   // WM_CLOSE
const std::string kDestroy = "2";  // WM_DESTROY
const std::string kQuit = "18";    // WM_QUIT

// WM_CLOSE, WM_DESTROY and WM_QUIT from another process while the read-me is
// open: they are dropped, so the window and what it owns stay, the user's
// Continue runs the setup program, and everything is removed.
TEST_F(HostileEnvironment, SystemMessagesFromOutsideWhileTheDialogIsOpenChangeNothing) {
  fs::path installer = StandardInstaller(m_box);
  int sender = -1;
  RunResult run = m_box.Run(installer, "wait " + Go().string() + "\ndialog click 1001\n", Env(), [&](pid_t) {
    ASSERT_TRUE(WaitFor([&] { return !FolderHolding(m_box.temp(), "SETUP.EXE").empty(); }));
    sender = SendFromOutside({kClose, kDestroy, kQuit, kDestroy});
    Release();
  });
  EXPECT_EQ(sender, 0);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(run.Count("wait path="), 1u);
  EXPECT_NE(run.SetupValue("cwd"), "<absent>") << "Continue did not start the setup program";
  EXPECT_TRUE(run.reboots.empty());
  ExpectNothingLeft(m_box.temp());
}

// The same posts while the setup program runs: they wait in the socket until
// the wait is over and are dropped then; the files go once, no double free.
TEST_F(HostileEnvironment, SystemMessagesFromOutsideWhileSetupRunsChangeNothing) {
  fs::path installer = StandardInstaller(m_box);
  int sender = -1;
  RunResult run = m_box.Run(installer, "dialog click 1001\n", Env({{"QUORIN_FIXTURE_SLEEP_MS", "1500"}}), [&](pid_t) {
    // The setup program runs once the terminal has been handed over.
    ASSERT_TRUE(WaitFor([&] {
      for (auto& e : fs::directory_iterator(m_box.dir()))
        if (e.path().filename().string().rfind("setup-log-", 0) == 0 && fs::file_size(e.path()) > 0) return true;
      return false;
    }));
    sender = SendFromOutside({kDestroy, kClose, kDestroy, kQuit});
  });
  EXPECT_EQ(sender, 0);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(run.stderrText.find("double free"), std::string::npos) << run.stderrText;
  EXPECT_NE(run.SetupValue("cwd"), "<absent>");
  ExpectNothingLeft(m_box.temp());
}

// The controller window destroyed from inside the program while the read-me
// is open (the one way left now that other processes cannot post WM_CLOSE):
// its destruction takes the extracted files with it, and the sequence, back
// from the dialog, touches nothing that was released and starts nothing.
TEST_F(HostileEnvironment, TheControllerDestroyedUnderTheDialogStopsTheSequenceCleanly) {
  fs::path installer = StandardInstaller(m_box);
  RunResult run = m_box.Run(installer,
                            "post " EXTRACTOR_CLASS_NAME " | " EXTRACTOR_WINDOW_NAME
                            " | 16 0 0\n"
                            "dialog click 1001\n",
                            Env());
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(run.Count("found=1 result=1"), 1u);
  EXPECT_EQ(run.SetupValue("cwd"), "<absent>") << "the setup program ran after the window was gone";
  EXPECT_EQ(run.Count("open box"), 0u);
  EXPECT_TRUE(run.reboots.empty());
  ExpectNothingLeft(m_box.temp());
}

// In a temporary directory that lets others rename what is in it, another
// user swaps the working folder for one of their own while the read-me is
// open, with a setup program of their own inside. Theirs never runs, ours is
// refused, and our folder is found and removed where it was moved to.
TEST_F(HostileEnvironment, AWorkingFolderSwappedUnderTheDialogNeverRunsTheirProgram) {
  fs::path installer = StandardInstaller(m_box);
  fs::path marker = m_box.dir() / "planted-program-ran";
  fs::path planted;
  RunResult run = m_box.Run(installer, "wait " + Go().string() + "\ndialog click 1001\nbox ok\n", Env(), [&](pid_t) {
    ASSERT_TRUE(WaitFor([&] { return !(planted = FolderHolding(m_box.temp(), "SETUP.EXE")).empty(); }));
    fs::rename(planted, m_box.temp() / "moved-away");
    fs::create_directory(planted);
    fs::permissions(planted, fs::perms::owner_all);
    {
      std::ofstream program(planted / "SETUP.EXE");
      program << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
    }
    fs::permissions(planted / "SETUP.EXE", fs::perms::owner_all);
    Release();
  });
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_FALSE(fs::exists(marker)) << "the planted program ran";
  EXPECT_EQ(run.SetupValue("cwd"), "<absent>") << "a setup program ran in a folder that is not ours";
  EXPECT_EQ(BoxesShown(run, kLaunchFailed), 1u);
  EXPECT_FALSE(fs::exists(m_box.temp() / "moved-away")) << Listing(m_box.temp());
  // Theirs is theirs: left as it was, and all that is left.
  EXPECT_TRUE(fs::exists(planted / "SETUP.EXE"));
  fs::remove_all(planted);
  ExpectNothingLeft(m_box.temp());
}

// A file size limit below an entry's size: the write fails as a write, the
// failure box is shown and everything goes, instead of SIGXFSZ killing the
// installer with its folder, a raw copy and its IPC files left.
TEST_F(HostileEnvironment, AFileSizeLimitBelowAnEntryIsAFailedExtraction) {
  std::vector<uint8_t> big(300000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i * 7919 >> 3);
  fs::path installer = StandardInstaller(m_box, {"--expand", m_box.WriteFile("BIG.BIN", big).string()});
  // dash counts ulimit -f in blocks of 512 bytes: 100 KiB.
  fs::path wrapper = m_box.dir() / "limited";
  std::ofstream(wrapper) << "#!/bin/sh\nulimit -f 200\nexec '" << installer.string() << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  RunResult run = m_box.Run(wrapper, "box ok\n", Env());
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(BoxesShown(run, kExtractFailed), 1u);
  ExpectNothingLeft(m_box.temp());
  EXPECT_TRUE(fs::is_empty(m_runtime)) << "the IPC socket or its entry was left: " << Listing(m_runtime);
}

// Standard error a pipe whose reader has gone: the headless installer's box
// cannot be written, which must not kill it (SIGPIPE) with its IPC socket
// and registry entry left; it ends as always, with 0 and nothing left.
TEST_F(HostileEnvironment, AHeadlessBoxIntoAClosedPipeEndsWithZeroAndLeavesNothing) {
  // An expanded entry whose SZDD stream stops short: extraction fails and
  // the failure box is written to standard error.
  std::vector<uint8_t> cut = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', 0, 0xE8, 0x03, 0, 0, 0xFF, 'a', 'b'};
  fs::path installer = m_box.Bind({{"FILEINFO", sequence::FileInfo({{"SETUP.EXE", 0, (uint32_t)cut.size(), 0x05}})},
                                   {"FILEDATA", cut},
                                   {"TITLE", Text(std::string("Title", 6))}},
                                  "quorin-extractor");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no terminal
    dup2(fds[1], 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QUORIN_SFX_UNATTENDED"}) unsetenv(name);
    setenv("TMPDIR", m_box.temp().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_box.bus().address().c_str(), 1);
    execl(installer.c_str(), installer.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectNothingLeft(m_box.temp());
  EXPECT_TRUE(fs::is_empty(m_runtime)) << "the IPC socket or its entry was left: " << Listing(m_runtime);
}

// Entry names that would reach outside the working folder are refused
// before anything is written: no folder, no raw copy.
TEST_F(HostileEnvironment, UnsafeEntryNamesAreRefusedBeforeAnythingIsWritten) {
  for (const char* name : {"..", ".", "", "A/B", "..\\X"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> data = Text("MZ stub data");
    RunResult run =
        m_box.Run(m_box.Bind(
                      {{"FILEINFO", sequence::FileInfo({{"OK.TXT", 0, 4, 0}, {name, 0, (uint32_t)data.size(), 0x05}})},
                       {"FILEDATA", data},
                       {"TITLE", Text(std::string("Title", 6))}}),
                  "box ok\n", Env());
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(BoxesShown(run, kMissing), 1u);
    ExpectNothingLeft(m_box.temp());
  }
}

}  // namespace
