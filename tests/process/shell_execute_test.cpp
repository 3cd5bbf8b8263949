// ShellExecuteExA: what gets started, with what, where, and what is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "display/backend.h"
#include "kernel/run_outcome.h"
#include "kernel/termination.h"
#include "kernel/testing.h"
#include "process_test_util.h"
#include "win32.h"

using namespace process_test;

namespace {

// Counts what the layer asks of the display around a child.
class CountingBackend final : public platform::display::Backend {
 public:
  // Kept outside the backend, because the layer owns the backend once it is installed; the test
  // reads the numbers through its own object, which must outlive the backend.
  struct Counts {
    int suspends = 0;
    int resumes = 0;
  };
  explicit CountingBackend(Counts* counts) : m_counts(counts) {}
  bool can_show_dialogs() const override { return false; }
  void open(const platform::display::DialogView&) override {}
  void update(const platform::display::DialogView&) override {}
  void close(uint64_t) override {}
  int input_fd() const override { return -1; }
  std::optional<platform::display::Input> read_input() override { return std::nullopt; }
  void suspend() override { ++m_counts->suspends; }
  void resume() override { ++m_counts->resumes; }

 private:
  Counts* m_counts;
};

std::string win32_style(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

class ShellExecute : public ::testing::Test {
 protected:
  // Installed before anything is launched, so the counts start at zero in each test.
  void SetUp() override { platform::display::set_backend(std::make_unique<CountingBackend>(&m_terminal)); }
  // Replaces the counting backend while m_terminal still exists; the fixture's members are
  // destroyed after TearDown.
  void TearDown() override { platform::display::set_backend(platform::display::make_headless_backend()); }

  std::string make_dir(const std::string& name) {
    std::string path = m_dir.file(name);
    // ASSERT macros return without a value and cannot be used in a function that returns one, so a
    // failure is noted here and the test goes on.
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    return path;
  }
  // Starts `file`, waits for it and returns what the probe saw.
  ProbeReport run(const std::string& file, const char* parameters, const char* directory) {
    Launch l = launch(file.c_str(), parameters, directory);
    EXPECT_TRUE(l.ok) << "error " << l.error;
    EXPECT_EQ(l.error, static_cast<DWORD>(ERROR_SUCCESS));
    // Without a process there is nothing to wait for. The caller gets an empty report, whose
    // `done` is false, and stops at its own check.
    if (!l.ok) return {};
    EXPECT_NE(l.process, nullptr);
    // By the ShellExecute convention, values up to 32 are error codes and larger ones mean
    // success.
    EXPECT_GT(reinterpret_cast<UINT_PTR>(l.inst_app), 32u);
    // The wait comes before the report is read, so the probe has ended and its output is complete.
    EXPECT_EQ(WaitForSingleObject(l.process, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(l.process));
    return read_report(m_report);
  }

  TempDir m_dir;
  // The order of these members matters: the path needs the folder, and the environment variable
  // needs the path. The child inherits the variable and so knows where to write.
  std::string m_report = m_dir.file("report");
  ScopedEnv m_report_env{"PROBE_REPORT", m_report};
  CountingBackend::Counts m_terminal;
};

TEST_F(ShellExecute, StartsAnElfWrittenWithoutExecuteBitInItsDirectory) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  std::string work = make_dir("work folder");
  ProbeReport report = run(setup, R"(first "second arg")", work.c_str());
  ASSERT_TRUE(report.done);
  // The quotes keep "second arg" together and are then removed; the first argument is the full
  // path of the file.
  EXPECT_EQ(report.args, (std::vector<std::string>{setup, "first", "second arg"}));
  EXPECT_EQ(report.cwd, work);
  EXPECT_EQ(file_mode(setup), 0744u) << "only the owner's execute bit is added";
}

TEST_F(ShellExecute, ParametersReachTheProgramWithoutAnyShell) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  // A working folder with a space, passed unquoted, comes apart at the space.
  ProbeReport report = run(setup, R"(/tmp/My Folder/KVW1.TMP "quoted arg" $HOME;`id` 'single' * ~ >out)", nullptr);
  ASSERT_TRUE(report.done);
  EXPECT_EQ(report.args, (std::vector<std::string>{setup, "/tmp/My", "Folder/KVW1.TMP", "quoted arg", "$HOME;`id`",
                                                   "'single'", "*", "~", ">out"}));
  // A shell would have created "out" in the child's working directory, here the caller's own; the
  // test folder is checked as well.
  EXPECT_FALSE(access(m_dir.file("out").c_str(), F_OK) == 0 || access("out", F_OK) == 0);
}

TEST_F(ShellExecute, NoParametersAndNoDirectoryKeepTheCallersDirectory) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ProbeReport report = run(setup, nullptr, nullptr);
  ASSERT_TRUE(report.done);
  EXPECT_EQ(report.args, (std::vector<std::string>{setup}));
  EXPECT_EQ(report.cwd, cwd);
}

TEST_F(ShellExecute, RunsAScriptWrittenWithoutExecuteBitThroughItsInterpreter) {
  // The probe as interpreter shows the argv the kernel convention gives:
  // interpreter, its one #! argument, the script's path, the parameters.
  std::string script = m_dir.file("setup.sh");
  // The spaces before the argument and the one at the line's end are dropped, but the inner one
  // stays: "--from-shebang extra" arrives as a single argument, as Linux does it.
  write_text(script, "#!" + probe_program() + "  --from-shebang extra \nnot run\n", 0644);
  std::string work = make_dir("work");
  ProbeReport report = run(script, "a \"b c\"", work.c_str());
  ASSERT_TRUE(report.done);
  EXPECT_EQ(report.args, (std::vector<std::string>{probe_program(), "--from-shebang extra", script, "a", "b c"}));
  EXPECT_EQ(report.cwd, work);
  EXPECT_EQ(file_mode(script), 0644u) << "a script is run through its interpreter, not made executable";
}

TEST_F(ShellExecute, RunsAShellScriptWithCrlfLineEnds) {
  std::string script = m_dir.file("setup.sh");
  std::string out = m_dir.file("out");
  // The carriage return must not become part of the interpreter's name, or "/bin/sh" would not be
  // found. printf repeats its format for each argument, so the folder and two parameters give
  // three fields, each ending in "|".
  write_text(script, "#!/bin/sh\r\nprintf '%s|' \"$PWD\" \"$@\" > '" + out + "'\n", 0644);
  std::string work = make_dir("w");
  Launch l = launch(script.c_str(), "one \"two words\"", work.c_str());
  ASSERT_TRUE(l.ok) << l.error;
  ASSERT_EQ(WaitForSingleObject(l.process, INFINITE), WAIT_OBJECT_0);
  CloseHandle(l.process);
  EXPECT_EQ(read_text(out), work + "|one|two words|");
}

// In a folder the layer made, only the program it wrote there is started,
// and only while the folder's path still leads to that folder: the program
// is told the path and works in it.
TEST_F(ShellExecute, InAHeldFolderOnlyTheWrittenProgramRunsAndOnlyInPlace) {
  std::string folder = m_dir.file("KVW1.TMP");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::string out = m_dir.file("out");
  std::string script = folder + "/SETUP.SH";
  std::string text = "#!/bin/sh\nprintf '%s|%s|' \"$PWD\" \"$1\" >> '" + out + "'\n";
  HFILE file = _lcreat(script.c_str(), 0);
  ASSERT_NE(file, HFILE_ERROR);
  ASSERT_EQ(_lwrite(file, text.data(), (UINT)text.size()), text.size());
  _lclose(file);

  Launch l = launch(script.c_str(), folder.c_str(), folder.c_str());
  ASSERT_TRUE(l.ok) << l.error;
  ASSERT_EQ(WaitForSingleObject(l.process, INFINITE), WAIT_OBJECT_0);
  CloseHandle(l.process);
  EXPECT_EQ(read_text(out), folder + "|" + folder + "|");

  // The same name, another file: not what was written.
  std::string planted = m_dir.file("planted.sh");
  write_text(planted, "#!/bin/sh\necho planted >> '" + out + "'\n", 0755);
  ASSERT_EQ(rename(planted.c_str(), script.c_str()), 0);
  Launch replaced = launch(script.c_str(), folder.c_str(), folder.c_str());
  EXPECT_FALSE(replaced.ok);
  EXPECT_EQ(replaced.error, (DWORD)ERROR_ACCESS_DENIED);
  // An attack, not a failed start: the run is to end as for a termination signal, asking no restart.
  EXPECT_TRUE(platform::outcome::files_changed());
  EXPECT_TRUE(platform::termination_requested());
  platform::clear_termination_for_testing();

  // Our folder moved away and another put in its place, holding a program.
  DeleteFileA(script.c_str());
  file = _lcreat(script.c_str(), 0);
  ASSERT_NE(file, HFILE_ERROR);
  ASSERT_EQ(_lwrite(file, text.data(), (UINT)text.size()), text.size());
  _lclose(file);
  ASSERT_EQ(rename(folder.c_str(), m_dir.file("moved").c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  write_text(script, "#!/bin/sh\necho planted >> '" + out + "'\n", 0755);
  Launch swapped = launch(script.c_str(), folder.c_str(), folder.c_str());
  EXPECT_FALSE(swapped.ok);
  EXPECT_EQ(swapped.error, (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_TRUE(platform::termination_requested());
  platform::clear_termination_for_testing();
  EXPECT_EQ(read_text(out), folder + "|" + folder + "|") << "a planted program ran";
  EXPECT_TRUE(DeleteFileA(script.c_str()));
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("moved")));
}

TEST_F(ShellExecute, Win32PathsWithBackslashesAreMapped) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  std::string work = make_dir("work");
  ProbeReport report = run(win32_style(setup), "x", win32_style(work).c_str());
  ASSERT_TRUE(report.done);
  // The backslashes are gone from what the child sees: both the program's path and its directory
  // arrive with forward slashes.
  EXPECT_EQ(report.args, (std::vector<std::string>{setup, "x"}));
  EXPECT_EQ(report.cwd, work);
}

TEST_F(ShellExecute, RelativeFileIsFoundFromTheCallersDirectoryNotLpDirectory) {
  install_probe(m_dir.file("setup"), 0644);
  std::string work = make_dir("work");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // The lookup needs a known starting point: "setup" exists here but not in "work", so a search
  // from lpDirectory would fail. "work" itself is also relative to this directory.
  ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
  ProbeReport report = run("setup", nullptr, "work");
  // Restored before the checks, because a failing ASSERT would leave later tests in a folder about
  // to be deleted.
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_TRUE(report.done);
  EXPECT_EQ(report.args, (std::vector<std::string>{m_dir.file("setup")}));
  EXPECT_EQ(report.cwd, work);
}

TEST_F(ShellExecute, ChildGetsOnlyTheStandardDescriptors) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  // Descriptors a careless caller left inheritable.
  int stray = open("/dev/null", O_RDONLY);
  int pipe_fds[2];
  ASSERT_GE(stray, 0);
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Neither open nor pipe was given a close-on-exec flag, so these three descriptors would pass
  // through an ordinary exec.
  ProbeReport report = run(setup, nullptr, nullptr);
  close(stray);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  ASSERT_TRUE(report.done);
  std::vector<int> expected;
  for (int fd = 0; fd <= 2; ++fd) {
    // The test may itself run with one of the standard descriptors closed, so the expected list
    // holds those that are open here.
    if (fcntl(fd, F_GETFD) != -1) expected.push_back(fd);
  }
  std::sort(report.fds.begin(), report.fds.end());
  EXPECT_EQ(report.fds, expected);
}

TEST_F(ShellExecute, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  struct sigaction ignore {
  }, old_usr1{}, old_pipe{};
  // Ignored signals and the blocked mask survive both fork and exec, so a child would start with
  // them unless the launch resets them.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &old_usr1);
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  ProbeReport report = run(setup, nullptr, nullptr);

  // The test process gets its own signal state back before any check can end the test.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(report.done);
  // The mask is 16 hex digits with signal n at bit n-1. On x86, SIGUSR1 (10) and SIGPIPE (13) left
  // ignored would read 0000000000001200.
  EXPECT_EQ(report.sigign, "0000000000000000");
  EXPECT_EQ(report.sigblk, "0000000000000000");
}

TEST_F(ShellExecute, TerminalBelongsToTheChildUntilItsEndIsSeen) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  std::string release = m_dir.file("release");
  // Holds the probe until this file appears, so the test can look at the terminal while the child
  // is surely running.
  ScopedEnv wait_env("PROBE_WAIT_FILE", release);
  Launch l = launch(setup.c_str(), nullptr, nullptr);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(m_terminal.suspends, 1);
  EXPECT_EQ(m_terminal.resumes, 0);
  EXPECT_EQ(WaitForSingleObject(l.process, 0), WAIT_TIMEOUT);
  EXPECT_EQ(m_terminal.resumes, 0) << "a wait that times out leaves the terminal to the child";
  write_text(release, "", 0600);
  EXPECT_EQ(WaitForSingleObject(l.process, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(m_terminal.resumes, 1);
  EXPECT_TRUE(CloseHandle(l.process));
  // The end was already seen by the wait, so closing the handle must not resume the display a
  // second time.
  EXPECT_EQ(m_terminal.suspends, 1);
  EXPECT_EQ(m_terminal.resumes, 1);
}

TEST_F(ShellExecute, ClosingTheHandleOfARunningChildGivesTheTerminalBack) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  std::string release = m_dir.file("release");
  ScopedEnv wait_env("PROBE_WAIT_FILE", release);
  Launch l = launch(setup.c_str(), nullptr, nullptr);
  ASSERT_TRUE(l.ok);
  // Closing gives up the handle, not the child: it is still waiting for the release file and
  // finishes later.
  EXPECT_TRUE(CloseHandle(l.process));
  EXPECT_EQ(m_terminal.resumes, 1);
  write_text(release, "", 0600);
  // With the handle closed, the report is the one sign of the child's end left to poll.
  EXPECT_TRUE(wait_until([&] { return read_report(m_report).done; }));
}

TEST_F(ShellExecute, WithoutNoCloseProcessTheChildRunsOnItsOwn) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  // Taken before the launch, so children that were there already are not blamed on it.
  std::set<pid_t> before = child_pids();
  Launch l = launch(setup.c_str(), "solo", nullptr, /*mask=*/0);
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_EQ(l.process, nullptr);
  EXPECT_TRUE(new_children(before).empty()) << "nothing is left for this process to reap";
  EXPECT_EQ(m_terminal.suspends, 0) << "nobody waits, so the caller keeps the terminal";
  // There is no handle to wait on; polling also keeps the test folder in place until the probe has
  // written its report.
  EXPECT_TRUE(wait_until([&] { return read_report(m_report).done; }));
  EXPECT_EQ(read_report(m_report).args, (std::vector<std::string>{setup, "solo"}));
}

TEST_F(ShellExecute, RejectsABadStructure) {
  SetLastError(0);
  EXPECT_FALSE(ShellExecuteExA(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SHELLEXECUTEINFOA info{};
  // Matches no known layout of the structure, so the call must fail before it looks at the file,
  // which is named properly.
  info.cbSize = 12;
  info.lpFile = "/bin/true";
  EXPECT_FALSE(ShellExecuteExA(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ShellExecute, AcceptsThe32BitStructureSize) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  SHELLEXECUTEINFOA info{};
  // The structure has 15 fields, and with 4-byte pointers and handles each takes 4 bytes: 15 * 4 =
  // 60. The fields are still read at this build's own offsets, since `info` is the native
  // structure.
  info.cbSize = 60;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = setup.c_str();
  ASSERT_TRUE(ShellExecuteExA(&info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
}

// ---- what is refused ------------------------------------------------------------

struct RefusalCase {
  const char* name;
  // Prepares the case in `dir`; sets the file, directory and verb to use.
  std::function<void(const TempDir& dir, std::string& file, std::string& directory, const char*& verb)> prepare;
  // The last error that the launch must leave.
  DWORD error;
};

class ShellExecuteRefuses : public ShellExecute, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ShellExecuteRefuses, FailsWithoutLeavingAProcess) {
  std::string file, directory;
  const char* verb = nullptr;
  // Fills in what the case needs; an empty directory is passed on as null and a null verb stays
  // the default.
  GetParam().prepare(m_dir, file, directory, verb);
  std::set<pid_t> before = child_pids();
  Launch l = launch(file.c_str(), "p", directory.empty() ? nullptr : directory.c_str(), SEE_MASK_NOCLOSEPROCESS, verb);
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(l.error, GetParam().error);
  EXPECT_EQ(l.process, nullptr);
  // The failing side of the same convention: the value must be an error code of at most 32.
  EXPECT_LE(reinterpret_cast<UINT_PTR>(l.inst_app), 32u);
  EXPECT_TRUE(new_children(before).empty()) << "a child whose exec failed is reaped";
  // `present` is checked instead of `done`, as even a probe that started and did not finish would
  // be wrong.
  EXPECT_FALSE(read_report(m_report).present) << "the probe must not have run";
  // Compared with each other and not with zero, because some cases fail only after the terminal
  // was handed over.
  EXPECT_EQ(m_terminal.suspends, m_terminal.resumes) << "the terminal is given back";
}

// Uses the same name for each content and by default no execute bit, so the cases differ in what
// the file holds.
void text_file(const TempDir& dir, std::string& file, const std::string& content, mode_t mode = 0644) {
  file = dir.file("setup");
  write_text(file, content, mode);
}

// The content decides, not the mode: plain text stays a bad format even with 0755. The error also
// tells what was at fault: a missing program or interpreter is ERROR_FILE_NOT_FOUND, a bad working
// directory ERROR_PATH_NOT_FOUND. The ELF case has the right four magic bytes followed by 60
// zeros, so it passes a look at the magic and fails when loaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellExecuteRefuses,
    ::testing::Values(
        RefusalCase{"PlainText", [](auto& d, auto& f, auto&, auto&) { text_file(d, f, "just some text\n"); },
                    ERROR_BAD_EXE_FORMAT},
        RefusalCase{"PlainTextEvenWhenExecutable",
                    [](auto& d, auto& f, auto&, auto&) { text_file(d, f, "echo not a script\n", 0755); },
                    ERROR_BAD_EXE_FORMAT},
        RefusalCase{"EmptyFile", [](auto& d, auto& f, auto&, auto&) { text_file(d, f, ""); }, ERROR_BAD_EXE_FORMAT},
        RefusalCase{"MissingFile", [](auto& d, auto& f, auto&, auto&) { f = d.file("no-such-setup"); },
                    ERROR_FILE_NOT_FOUND},
        RefusalCase{"EmptyFileName", [](auto&, auto& f, auto&, auto&) { f = ""; }, ERROR_FILE_NOT_FOUND},
        RefusalCase{"MissingInterpreter",
                    [](auto& d, auto& f, auto&, auto&) { text_file(d, f, "#!/nonexistent/quorin-interpreter\n"); },
                    ERROR_FILE_NOT_FOUND},
        RefusalCase{"InterpreterThatIsNotAProgram",
                    [](auto& d, auto& f, auto&, auto&) {
                      // The interpreter exists but has no execute bit, which is a different error
                      // from one that is missing.
                      write_text(d.file("not-a-program"), "data\n", 0644);
                      text_file(d, f, "#!" + d.file("not-a-program") + "\n");
                    },
                    ERROR_ACCESS_DENIED},
        RefusalCase{"RelativeInterpreter", [](auto& d, auto& f, auto&, auto&) { text_file(d, f, "#!sh\necho\n"); },
                    ERROR_BAD_EXE_FORMAT},
        RefusalCase{"ElfThatCannotBeLoaded",
                    [](auto& d, auto& f, auto&, auto&) { text_file(d, f, std::string("\x7f" "ELF", 4) + std::string(60, '\0')); },
                    ERROR_BAD_EXE_FORMAT},
        RefusalCase{"Directory",
                    [](auto& d, auto& f, auto&, auto&) {
                      f = d.file("folder");
                      mkdir(f.c_str(), 0700);
                    },
                    ERROR_BAD_EXE_FORMAT},
        RefusalCase{"FifoDoesNotBlock",
                    [](auto& d, auto& f, auto&, auto&) {
                      f = d.file("fifo");
                      // Opening a fifo for reading normally waits for a writer, and there is none,
                      // so a careless open would hang the test here.
                      mkfifo(f.c_str(), 0600);
                    },
                    ERROR_BAD_EXE_FORMAT},
        RefusalCase{"MissingDirectory",
                    [](auto& d, auto& f, auto& dir, auto&) {
                      f = install_probe(d.file("setup"));
                      dir = d.file("no-such-folder");
                    },
                    ERROR_PATH_NOT_FOUND},
        RefusalCase{"DirectoryThatIsAFile",
                    [](auto& d, auto& f, auto& dir, auto&) {
                      f = install_probe(d.file("setup"));
                      // The path exists, so this case fails because it is not a folder.
                      dir = f;
                    },
                    ERROR_PATH_NOT_FOUND},
        RefusalCase{"VerbOtherThanOpen",
                    [](auto& d, auto& f, auto&, auto& verb) {
                      f = install_probe(d.file("setup"));
                      // The file is a working probe, so the verb alone causes the refusal.
                      verb = "print";
                    },
                    ERROR_NO_ASSOCIATION}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(ShellExecute, OpenVerbInAnyCaseIsTheDefault) {
  std::string setup = install_probe(m_dir.file("setup"), 0644);
  // An empty verb counts as no verb. Each child is waited for before the next starts, as they
  // share one program file and one report path.
  for (const char* verb : {"open", "OPEN", ""}) {
    Launch l = launch(setup.c_str(), nullptr, nullptr, SEE_MASK_NOCLOSEPROCESS, verb);
    ASSERT_TRUE(l.ok) << "verb \"" << verb << "\": " << l.error;
    EXPECT_EQ(WaitForSingleObject(l.process, INFINITE), WAIT_OBJECT_0);
    CloseHandle(l.process);
  }
}

}  // namespace
