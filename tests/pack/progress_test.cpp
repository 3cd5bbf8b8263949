// Progress goes to a terminal only, and only for large inputs.
#include "pack_test_support.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace pack_test;

// Runs quorin-pack with its standard error (and output) on a new terminal;
// returns what the terminal showed and the exit status.
std::pair<std::string, int> run_on_terminal(const std::vector<std::string>& args) {
  int master = -1;
  // The new terminal becomes the child's stdin, stdout and stderr, so the packer finds a terminal
  // on standard error; the parent reads what it shows through master.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return {"forkpty failed", -1};
  if (pid == 0) {
    std::vector<char*> argv;
    const std::string binary = pack_binary();
    argv.push_back(const_cast<char*>(binary.c_str()));
    // The pointers refer to strings in args, which stay alive until execv replaces the process.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  // Drained before waitpid: a child that filled the terminal's buffer would block on its write and
  // never exit.
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      shown.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  // A child ended by a signal gives -1, which no exit status can equal.
  return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class PackProgress : public PackTest {};

TEST_F(PackProgress, ShownOnATerminalForLargeInputs) {
  const std::string big = file("BIG.BIN", noise_data(5 * 1024 * 1024));
  const std::string text = file("TEXT.TXT", text_data(1024 * 1024));
  const auto [shown, status] = run_on_terminal({"create", "-o", path("out"), "--title", "t", "--stub", bare_stub_path(),
                                                "--expand", big, "--store", text, "--setup", setup_script()});
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("\rquorin-pack: packing"), std::string::npos) << shown;
  // 5 MiB and 1 MiB are 6291456 bytes, 6.3 MB in units of a million; the setup script is too small
  // to change the rounded figure.
  EXPECT_NE(shown.find("100% (6.3 of 6.3 MB)"), std::string::npos) << shown;
}

TEST_F(PackProgress, NotShownForSmallInputsOrWhenNotATerminal) {
  // The data is itself the setup program here, hence the script line in front of it.
  const std::string small = file("SMALL.TXT", as_script(text_data(100000)));
  const auto [shown, status] =
      run_on_terminal({"create", "-o", path("out"), "--title", "t", "--stub", bare_stub_path(), "--setup", small});
  EXPECT_EQ(status, 0) << shown;
  EXPECT_EQ(shown.find("packing"), std::string::npos) << shown;

  const std::string big = file("BIG.BIN", as_script(noise_data(5 * 1024 * 1024)));
  const RunResult piped =
      run_pack({"create", "-o", path("out"), "--title", "t", "--stub", bare_stub_path(), "--setup", big});
  // Matters for the next check too, since a packer that failed early would also show no progress.
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err.find("packing"), std::string::npos) << piped.err;
}

}  // namespace
