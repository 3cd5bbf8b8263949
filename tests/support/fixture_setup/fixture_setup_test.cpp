// fixture-setup run directly: what it logs, creates, posts and exits with.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ipc_fixture.h"

namespace quorin_test {
namespace {

// Runs the fixture-setup program as a child process and checks what it leaves behind: log lines,
// files, a posted message and an exit code. Each test hands run() the arguments and
// QUORIN_FIXTURE_ settings, then reads the log back through log_lines(). The child runs in m_work,
// while the log lies beside that folder. The last test starts the process itself, since it must
// send a signal while the fixture is still running.
class FixtureSetupTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    m_work = temp() + "/KVW1A2B.TMP";
    ASSERT_EQ(mkdir(m_work.c_str(), 0700), 0);
    // Kept outside the working folder, so that a second run does not list the log under files=.
    m_log = temp() + "/fixture.log";
  }

  // Runs fixture-setup in the working folder with `args` and the settings.
  std::optional<int> run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
                         std::string* stderr_text = nullptr) {
    SpawnOptions options;
    options.argv = {(quorin::test::test_programs_dir() / "fixture-setup").string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = std::move(env);
    options.cwd = m_work;
    options.pipe_stderr = true;
    Process fixture(options);
    // Standard error is drained to its end before wait(), so a fixture with much to say cannot
    // block on a full pipe while the test waits for its exit.
    std::string text;
    while (auto line = fixture.err().next()) text += *line + "\n";
    if (stderr_text != nullptr) *stderr_text = text;
    return fixture.wait();
  }

  // A log that was never created gives an empty vector, so tests check the size before they index
  // into it.
  std::vector<std::string> log_lines() const {
    std::ifstream in(m_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Creates an empty file, or empties one that exists. A failed ASSERT leaves only this helper;
  // the calling test goes on with the failure recorded.
  void touch(const std::string& path) {
    std::ofstream out(path);
    ASSERT_TRUE(out.good()) << path;
  }

  const std::string& work() const { return m_work; }
  const std::string& log() const { return m_log; }

 private:
  std::string m_work, m_log;
};

// The names are made out of order and the expected list is bytewise: 'A' (65) comes before 'b'
// (98), so A.TXT leads whatever the locale says.
TEST_F(FixtureSetupTest, LogsCommandLineWorkingDirectoryAndSortedFiles) {
  for (const char* name : {"setup.exe", "b.txt", "A.TXT", "readme.txt"}) touch(work() + "/" + name);
  ASSERT_EQ(run({work()}, {{"QUORIN_FIXTURE_LOG", log()}}), 0);
  const std::vector<std::string> expected = {
      "argv=" + work(),
      "cwd=" + work(),
      "files=A.TXT,b.txt,readme.txt,setup.exe",
      "arg_is_dir=1",
  };
  EXPECT_EQ(log_lines(), expected);
}

TEST_F(FixtureSetupTest, ArgIsDirSaysWhetherTheCommandLineNamesADirectory) {
  touch(work() + "/setup.exe");
  std::string backslashed = work();
  // The fixture turns backslashes into slashes only for its directory check, so argv= must still
  // show them as they were passed.
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string argv_line;
    const char* is_dir;
  };
  const Case cases[] = {
      {"the working folder", {work()}, "argv=" + work(), "arg_is_dir=1"},
      {"with backslashes", {backslashed}, "argv=" + backslashed, "arg_is_dir=1"},
      {"a file", {work() + "/setup.exe"}, "argv=" + work() + "/setup.exe", "arg_is_dir=0"},
      {"a missing path", {work() + "/nothing"}, "argv=" + work() + "/nothing", "arg_is_dir=0"},
      {"no argument", {}, "argv=", "arg_is_dir=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture appends, so the log of the previous case has to go first; otherwise the second
    // case would see eight lines instead of four.
    unlink(log().c_str());
    ASSERT_EQ(run(c.args, {{"QUORIN_FIXTURE_LOG", log()}}), 0);
    std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], c.argv_line);
    EXPECT_EQ(lines[3], c.is_dir);
  }
}

TEST_F(FixtureSetupTest, EachRunAppendsToTheLog) {
  ASSERT_EQ(run({"first"}, {{"QUORIN_FIXTURE_LOG", log()}}), 0);
  ASSERT_EQ(run({"second"}, {{"QUORIN_FIXTURE_LOG", log()}}), 0);
  std::vector<std::string> lines = log_lines();
  // Four lines a run without a post: argv, cwd, files, arg_is_dir. The second run therefore starts
  // at index 4.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "argv=first");
  EXPECT_EQ(lines[4], "argv=second");
}

// A setting that is present but empty is malformed, unlike one that is absent. "256" is over the
// limit, "-1" does not start with a digit and "7x" has a tail after the number; all end with 125.
TEST_F(FixtureSetupTest, ExitsWithTheConfiguredCodeAndRefusesMalformedSettings) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    int code;
  };
  const Case cases[] = {
      {"no setting", {}, 0},
      {"exit 7", {{"QUORIN_FIXTURE_EXIT", "7"}}, 7},
      {"exit 255", {{"QUORIN_FIXTURE_EXIT", "255"}}, 255},
      {"exit 256", {{"QUORIN_FIXTURE_EXIT", "256"}}, 125},
      {"exit -1", {{"QUORIN_FIXTURE_EXIT", "-1"}}, 125},
      {"exit 7x", {{"QUORIN_FIXTURE_EXIT", "7x"}}, 125},
      {"exit empty", {{"QUORIN_FIXTURE_EXIT", ""}}, 125},
      {"sleep abc", {{"QUORIN_FIXTURE_SLEEP_MS", "abc"}}, 125},
      {"leave ../escape", {{"QUORIN_FIXTURE_LEAVE_FILE", "../escape"}}, 125},
      {"leave a/b", {{"QUORIN_FIXTURE_LEAVE_FILE", "a/b"}}, 125},
      {"leave ..", {{"QUORIN_FIXTURE_LEAVE_FILE", ".."}}, 125},
      {"leave empty", {{"QUORIN_FIXTURE_LEAVE_FILE", ""}}, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string errors;
    EXPECT_EQ(run({}, c.env, &errors), c.code);
    // Checked both ways: a message must come with 125, and none may come with an exit code that
    // was asked for.
    EXPECT_EQ(c.code == 125, errors.find("fixture-setup: ") != std::string::npos) << errors;
  }
  // The working folder sits directly under temp(), so this is where "../escape" would have landed.
  EXPECT_FALSE(path_exists(temp() + "/escape"));
}

TEST_F(FixtureSetupTest, LeavesItsFileInTheWorkingFolderAfterTheListing) {
  touch(work() + "/setup.exe");
  ASSERT_EQ(run({work()}, {{"QUORIN_FIXTURE_LOG", log()}, {"QUORIN_FIXTURE_LEAVE_FILE", "left-behind.txt"}}), 0);
  EXPECT_TRUE(path_exists(work() + "/left-behind.txt"));
  std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  // The new file is missing from the listing because the fixture logs first and creates it
  // afterwards.
  EXPECT_EQ(lines[2], "files=setup.exe");
}

TEST_F(FixtureSetupTest, PostsTheRestartRequestToTheControllerWindowOfAnotherProcess) {
  LocalWindow controller(kClass, kTitle);
  ASSERT_NE(controller.hwnd(), nullptr);
  ASSERT_EQ(run({work()}, {{"QUORIN_FIXTURE_LOG", log()}, {"QUORIN_FIXTURE_POST_RESTART", "1"}}), 0);
  std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 5u);
  // This only says that PostMessageA succeeded in the fixture; the loop below checks that the
  // message arrived.
  EXPECT_EQ(lines[4], "posted=1");

  MSG msg{};
  bool got = false;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // The same message as lower and upper bound makes PeekMessageA skip all other posted messages.
  // The wait wakes when the socket is readable, or after 100 ms, and then both the queue and the
  // deadline are checked again.
  while (!(got = PeekMessageA(&msg, controller.hwnd(), WM_EXTRACTOR_RESTART, WM_EXTRACTOR_RESTART, PM_REMOVE)) &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{platform::ipc::socket_fd(), POLLIN, 0};
    poll(&p, 1, 100);
  }
  ASSERT_TRUE(got) << "the restart request never arrived";
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.lParam, 0);
}

// A missing window is a result to log and not a broken fixture, so the exit code stays 0.
TEST_F(FixtureSetupTest, LogsPostedZeroWhenThereIsNoControllerWindow) {
  ASSERT_EQ(run({work()}, {{"QUORIN_FIXTURE_LOG", log()}, {"QUORIN_FIXTURE_POST_RESTART", "1"}}), 0);
  std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "posted=0");
}

TEST_F(FixtureSetupTest, TerminationSignalEndsTheSleepWithTheConfiguredCode) {
  // The log is a FIFO, so its lines tell exactly when the fixture is running
  // its WinMain (and catches termination signals).
  ASSERT_EQ(mkfifo(log().c_str(), 0600), 0);
  // Opened for both reading and writing, so the open does not wait for a peer, and the test's own
  // write end keeps the reader from seeing end-of-file when the fixture closes the log.
  int fifo = open(log().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  SpawnOptions options;
  options.argv = {(quorin::test::test_programs_dir() / "fixture-setup").string(), work()};
  // Ten minutes of sleep, so an early exit can only come from the signal; exit code 3 tells an
  // orderly finish from death by SIGTERM.
  options.env = {{"QUORIN_FIXTURE_LOG", log()}, {"QUORIN_FIXTURE_SLEEP_MS", "600000"}, {"QUORIN_FIXTURE_EXIT", "3"}};
  options.cwd = work();
  Process fixture(options);
  LineReader reader(fifo);
  std::optional<std::string> line;
  // arg_is_dir= is the last line before the sleep. A signal that lands just before the sleep still
  // counts, as the fixture checks for a termination request before it first waits.
  while ((line = reader.next()) && line->rfind("arg_is_dir=", 0) != 0) {
  }
  ASSERT_TRUE(line.has_value()) << "the fixture never logged";
  ASSERT_EQ(kill(fixture.pid(), SIGTERM), 0);
  EXPECT_EQ(fixture.wait(), 3);
  close(fifo);
}

}  // namespace
}  // namespace quorin_test
