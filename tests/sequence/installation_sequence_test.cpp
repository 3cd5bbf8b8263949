// The whole installation, run as a real installer on the scripted display
// backend: what the user is shown, what the setup program gets, what is left
// on disk and when the restart is asked for.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "installer_run.h"
#include "stub/identity.h"
#include "szdd/szdd.h"

namespace fs = std::filesystem;
using sequence::FileInfo;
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

// Compared with the transcript letter for letter, so the spelling here has to stay the same as
// what the installer shows.
const char kNoSetup[] = "An error occured in installing the application";

const char kContinue[] = "dialog click 1001\n";
// A script line posting `message` to the stub's controller window.
std::string PostToController(UINT message) {
  return "post " EXTRACTOR_CLASS_NAME " | " EXTRACTOR_WINDOW_NAME " | " + std::to_string(message) + " 0 0\n";
}

const std::string kPostRestart = PostToController(WM_EXTRACTOR_RESTART);

// Builds the part of a transcript line that identifies a message box, e.g. caption="Setup"
// type=0x0010 text="...". The type is matched as text too, so it must be given with its leading
// zeros.
std::string BoxLine(const std::string& text, const char* type) {
  return std::string("caption=\"Setup\" type=") + type + " text=\"" + text + "\"";
}

// The message is only built when the check fails. It tests for emptiness again because the folder
// may have been emptied in between, and dereferencing the iterator of an empty directory is
// undefined. Only the first entry found is named.
void ExpectNothingLeft(const InstallerSandbox& box) {
  EXPECT_TRUE(fs::is_empty(box.temp())) << "left in the temporary directory: "
                                        << (fs::is_empty(box.temp())
                                                ? ""
                                                : fs::directory_iterator(box.temp())->path().string());
}

}  // namespace

TEST(InstallationSequence, ContinueRunsSetupInTheFolderThenDeletesEverything) {
  InstallerSandbox box;
  RunResult run = box.Run(StandardInstaller(box), kContinue);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(run.Count("open dialog"), 1u);
  EXPECT_EQ(run.Count("open dialog serial=1 caption=\"Quorin Test Self Extractor\" x=50 y=50"), 1u)
      << "the caption is the title, the dialog at (50, 50)";
  // The box got the focus with its text selected; once the dialog runs, nothing is selected.
  std::string lastBox;
  // Each line about control 1000 overwrites the one before, and the loop stops at the first
  // scripted input, so lastBox ends up as the state just before the click. If no such line exists
  // it stays empty and both checks below fail.
  for (auto& line : run.transcript) {
    if (line.rfind("input dialog", 0) == 0) break;
    if (line.find(" id=1000 ") != std::string::npos) lastBox = line;
  }
  EXPECT_NE(lastBox.find("focused=1"), std::string::npos) << lastBox;
  EXPECT_NE(lastBox.find("sel=17,17"), std::string::npos) << lastBox;

  std::string folder = run.SetupValue("cwd");
  EXPECT_EQ(run.SetupValue("argv"), folder) << "the folder, unquoted, is the whole command line";
  // Also proves that setup ran and that the path has no trailing slash: "<absent>" has an empty
  // parent, and the parent of "/t/KVW1/" would be "/t/KVW1".
  EXPECT_EQ(fs::path(folder).parent_path(), box.temp());
  EXPECT_EQ(fs::path(folder).filename().string().substr(0, 3), "KVW");
  // An exact list, so an extra file in the folder while setup runs fails the test just as a
  // missing one does.
  EXPECT_EQ(run.SetupValue("files"), "DOC.TXT,README.TXT,SETUP.EXE");
  EXPECT_TRUE(run.reboots.empty());
  ExpectNothingLeft(box);
}

TEST(InstallationSequence, CancelStartsNothingAndDeletesEverything) {
  // Two ways to the same answer: cancelling directly, and moving the focus two stops on from the
  // read-me box before Enter. Without the tabs, Enter means Continue, as the next test shows.
  for (const char* answer : {"dialog cancel\n", "dialog tab\ndialog tab\ndialog enter\n"}) {
    // A fresh sandbox for each answer, so what one round leaves behind cannot affect the next
    // round's check for an empty directory.
    InstallerSandbox box;
    RunResult run = box.Run(StandardInstaller(box), answer);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.Count("close dialog"), 1u) << answer;
    EXPECT_EQ(run.Count("result=2"), 1u) << answer;
    EXPECT_TRUE(run.setupLog.empty()) << "setup must not run after " << answer;
    EXPECT_TRUE(run.reboots.empty());
    ExpectNothingLeft(box);
  }
}

TEST(InstallationSequence, EnterInTheReadmeBoxIsContinue) {
  InstallerSandbox box;
  RunResult run = box.Run(StandardInstaller(box), "dialog enter\n");
  EXPECT_EQ(run.Count("result=1"), 1u);
  EXPECT_NE(run.SetupValue("cwd"), "<absent>");
  ExpectNothingLeft(box);
}

TEST(InstallationSequence, TheSetupProgramsExitCodeChangesNothing) {
  InstallerSandbox box;
  // The 7 is what the setup program returns; run.exitCode below is the installer's own code and
  // must stay 0.
  RunResult run = box.Run(StandardInstaller(box), kContinue, {{"QUORIN_FIXTURE_EXIT", "7"}});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.SetupValue("cwd"), "<absent>");
  EXPECT_TRUE(run.reboots.empty());
  ExpectNothingLeft(box);
}

TEST(InstallationSequence, ARestartPostedBySetupIsHandledAfterItEndedAndTheFilesAreGone) {
  InstallerSandbox box;
  RunResult run = box.Run(StandardInstaller(box), kContinue,
                          {{"QUORIN_FIXTURE_POST_RESTART", "1"}, {"QUORIN_FIXTURE_SLEEP_MS", "200"}});
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  // Confirms that the post was made, which tells a request that was never sent from one that was
  // sent and lost.
  EXPECT_EQ(run.SetupValue("posted"), "1");
  // Must be an ASSERT, since the next line reads reboots[0], which does not exist in an empty
  // vector.
  ASSERT_EQ(run.reboots.size(), 1u);
  EXPECT_FALSE(run.reboots[0].folder_exists) << "the restart must come after the files are deleted";
  ExpectNothingLeft(box);
}

TEST(InstallationSequence, FilesTheSetupLeavesKeepTheFolderButThePayloadGoes) {
  InstallerSandbox box;
  RunResult run = box.Run(StandardInstaller(box), kContinue, {{"QUORIN_FIXTURE_LEAVE_FILE", "setup.log"}});
  fs::path folder = run.SetupValue("cwd");
  // Stops here if setup never ran: "<absent>" is no directory, and iterating over it below would
  // throw.
  ASSERT_TRUE(fs::is_directory(folder));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  // Comparing the whole list checks both halves at once: the file setup left is still there, and
  // no payload file is.
  EXPECT_EQ(left, std::vector<std::string>{"setup.log"});
}

TEST(InstallationSequence, WithoutASetupEntryContinueReportsAndAsksForARestart) {
  InstallerSandbox box;
  // The packer refuses such an installer; one made otherwise still must not harm.
  quorin::test::InstallerBuilder installer;
  installer.title("Quorin Test Self Extractor").add_expanded("README.TXT", "text", payload::kFlagReadme);
  RunResult run = box.Run(box.Build(installer), kContinue);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.Count(BoxLine(kNoSetup, "0x2010")), 1u);
  ASSERT_EQ(run.reboots.size(), 1u);
  EXPECT_FALSE(run.reboots[0].folder_exists);
  ExpectNothingLeft(box);
}

TEST(InstallationSequence, ARestartRequestWhileTheDialogIsOpenIsHandledAtOnce) {
  InstallerSandbox box;
  // The request deletes the files at once; Continue then finds no setup
  // program, which is reported and asks for a restart once more.
  RunResult run = box.Run(StandardInstaller(box), std::string(kPostRestart) + kContinue + "box ok\n");
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(run.Count("found=1"), 1u);
  // The launch failure box, not kNoSetup: this payload does have a setup entry, but its file is
  // already deleted when Continue comes.
  EXPECT_EQ(run.Count(BoxLine(kLaunchFailed, "0x2010")), 1u);
  EXPECT_TRUE(run.setupLog.empty());
  // One restart from the posted request and one from the failed launch.
  ASSERT_EQ(run.reboots.size(), 2u);
  EXPECT_FALSE(run.reboots[0].folder_exists);
  ExpectNothingLeft(box);
}

TEST(InstallationSequence, ASecondStartRequestIsIgnored) {
  InstallerSandbox box;
  RunResult run = box.Run(StandardInstaller(box), PostToController(WM_EXTRACTOR_START) + "dialog cancel\n");
  EXPECT_EQ(run.Count("found=1"), 1u);
  EXPECT_EQ(run.Count("open dialog"), 1u);
  ExpectNothingLeft(box);
}

TEST(InstallationSequence, AFolderPathWithASpaceReachesSetupUnquoted) {
  InstallerSandbox box("temp dir");
  RunResult run = box.Run(StandardInstaller(box), kContinue);
  std::string folder = run.SetupValue("cwd");
  EXPECT_NE(folder.find("temp dir/KVW"), std::string::npos) << folder;
  // The space must arrive as part of the one argument; added quotes or a split at the space would
  // make the two strings differ.
  EXPECT_EQ(run.SetupValue("argv"), folder);
  EXPECT_EQ(run.SetupValue("arg_is_dir"), "1");
  ExpectNothingLeft(box);
}

TEST(InstallationSequence, AMissingOrMalformedPayloadIsReportedAndNothingIsWritten) {
  auto data = Text("0123456789");
  struct Case {
    const char* what;
    std::map<std::string, std::vector<uint8_t>> payload;
  };
  // A count of 1 in four little-endian bytes, then 28 bytes of 'N', so that no NUL ends the name.
  std::vector<uint8_t> unterminated(4 + 28, 'N');
  unterminated[0] = 1, unterminated[1] = unterminated[2] = unterminated[3] = 0;
  // In "entry past FILEDATA" the row asks for 10 bytes from offset 4, which ends at 14 in data of
  // 10 bytes; the other rows end exactly at 10. The NUL of a title is appended as a character
  // because a std::string made from a literal stops at the first NUL.
  const Case cases[] = {
      {"no TITLE", {{"FILEINFO", FileInfo({{"A.TXT", 0, 10, 0}})}, {"FILEDATA", data}}},
      {"no FILEINFO", {{"FILEDATA", data}, {"TITLE", Text(std::string("T") + '\0')}}},
      {"entry past FILEDATA",
       {{"FILEINFO", FileInfo({{"A.TXT", 4, 10, 0}})}, {"FILEDATA", data}, {"TITLE", Text(std::string("T") + '\0')}}},
      {"name without NUL", {{"FILEINFO", unterminated}, {"FILEDATA", data}, {"TITLE", Text(std::string("T") + '\0')}}},
      {"TITLE without NUL", {{"FILEINFO", FileInfo({{"A.TXT", 0, 10, 0}})}, {"FILEDATA", data}, {"TITLE", Text("T")}}},
  };
  for (const Case& c : cases) {
    InstallerSandbox box;
    RunResult run = box.Run(box.Bind(c.payload), kContinue);
    EXPECT_EQ(run.exitCode, 0) << c.what;
    EXPECT_EQ(run.Count(BoxLine(kMissing, "0x2010")), 1u) << c.what;
    EXPECT_EQ(run.Count("open dialog"), 0u) << c.what;
    ExpectNothingLeft(box);
  }
}

TEST(InstallationSequence, AFailedExtractionIsReportedAndLeavesNothing) {
  struct Case {
    const char* what;
    bool countZero;
  };
  for (Case c : {Case{"no entries", true}, Case{"third entry fails to expand", false}}) {
    InstallerSandbox box;
    std::map<std::string, std::vector<uint8_t>> payload;
    payload["TITLE"] = Text(std::string("T") + '\0');
    if (c.countZero) {
      // A well-formed table with no rows. It counts as a failed extraction, not as a missing
      // payload, so the box expected below is kExtractFailed.
      payload["FILEINFO"] = FileInfo({});
      payload["FILEDATA"] = {};
    } else {
      auto good = szdd::encode(Text(std::string(5000, 'x')));
      auto broken = szdd::encode(Text(std::string(5000, 'y') + "tail"));
      // The cut takes the end of "tail", which has no earlier match in the run of y's, so the
      // stream yields fewer than the 5004 bytes that were encoded.
      broken.resize(broken.size() - 3);
      std::vector<uint8_t> data = good;
      data.insert(data.end(), broken.begin(), broken.end());
      uint32_t g = (uint32_t)good.size(), b = (uint32_t)broken.size();
      payload["FILEDATA"] = data;
      // ONE and TWO share the good stream at offset 0, and THREE reads the broken one at g. Every
      // range lies inside FILEDATA, as g + b is its exact size, so the payload passes the range
      // check and fails only while expanding, with earlier entries to clean up and a good one
      // still to come.
      payload["FILEINFO"] = FileInfo({{"ONE", 0, g, 1}, {"TWO", 0, g, 0}, {"THREE", g, b, 5}, {"FOUR", 0, g, 1}});
    }
    RunResult run = box.Run(box.Bind(payload), "");
    EXPECT_EQ(run.exitCode, 0) << c.what;
    // This box has type 0x0010, unlike the 0x2010 of the other error boxes in these tests.
    EXPECT_EQ(run.Count(BoxLine(kExtractFailed, "0x0010")), 1u) << c.what;
    EXPECT_EQ(run.Count("open dialog"), 0u) << c.what;
    EXPECT_TRUE(run.reboots.empty());
    ExpectNothingLeft(box);
  }
}

namespace {

// Polls `done` until it holds or the deadline passes.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit, and it is tested once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A short pause, so that the caller reacts while the state it waits for still lasts, such as
    // an extraction in progress.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// True as soon as the folder exists, whatever it holds, which is the earliest visible sign that
// extraction has begun. A directory that cannot be opened counts as having none.
bool HasWorkingFolder(const fs::path& temp) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(temp, ec))
    if (e.path().filename().string().rfind("KVW", 0) == 0) return true;
  return false;
}

}  // namespace

// A termination signal is the user leaving: whatever the installer was doing
// ends as a Cancel would, and nothing of its making stays behind.
TEST(InstallationSequence, ATerminationSignalDuringExtractionCleansUpAndExitsZero) {
  InstallerSandbox box;
  std::vector<std::string> args;
  // 24 stored entries of 4 MiB make 96 MiB, which keeps extraction going long enough for the
  // signal to arrive in the middle of it.
  for (int i = 0; i < 24; ++i) {
    std::vector<uint8_t> big(4 << 20, (uint8_t)i);
    args.push_back("--store");
    args.push_back(box.WriteFile("BIG" + std::to_string(i), big).string());
  }
  // The packer refuses an installer without a setup entry, so one is added although it must never
  // run.
  args.insert(args.end(), {"--setup", box.WriteFile("SETUP.SH", Text("#!/bin/sh\nexit 0\n")).string()});
  fs::path installer = box.Pack(args);
  bool sawFolder = false;
  RunResult run = box.Run(installer, kContinue, {}, [&](pid_t pid) {
    sawFolder = WaitFor([&] { return HasWorkingFolder(box.temp()); });
    kill(pid, SIGTERM);
  });
  // If the folder was never seen, the signal did not demonstrably fall within extraction and the
  // checks below would prove nothing.
  ASSERT_TRUE(sawFolder);
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  EXPECT_EQ(run.Count("input dialog click"), 0u) << "a terminated installer continues nothing";
  EXPECT_TRUE(run.setupLog.empty());
  ExpectNothingLeft(box);
}

TEST(InstallationSequence, ATerminationSignalWhileSetupRunsWaitsForItThenCleansUp) {
  InstallerSandbox box;
  fs::path log = box.dir() / "setup-started";
  // The file left by setup does two jobs: its appearance tells the callback that setup is running,
  // and its presence at the end shows that the cleanup spared what is not payload. The sleep keeps
  // setup busy when the signal comes.
  RunResult run =
      box.Run(StandardInstaller(box), kContinue,
              {{"QUORIN_FIXTURE_SLEEP_MS", "400"}, {"QUORIN_FIXTURE_LEAVE_FILE", "started.flag"}}, [&](pid_t pid) {
                // The setup program has started once its file appears in the folder.
                WaitFor([&] {
                  std::error_code ec;
                  for (auto& e : fs::directory_iterator(box.temp(), ec))
                    if (fs::exists(e.path() / "started.flag")) return true;
                  return false;
                });
                kill(pid, SIGTERM);
              });
  EXPECT_EQ(run.exitCode, 0) << run.stderrText;
  ASSERT_NE(run.SetupValue("cwd"), "<absent>");
  // The setup program ran its course: the file it leaves is all that remains.
  fs::path folder = run.SetupValue("cwd");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  // The same outcome as without a signal: the payload is gone, and the folder stays only because
  // of the file setup left in it.
  EXPECT_EQ(left, std::vector<std::string>{"started.flag"});
}
