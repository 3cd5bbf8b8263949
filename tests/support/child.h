// Programs the tests start: run without a shell, with a time limit, their
// output captured. A child that outlives its limit is killed (its whole
// process group when it has one of its own) and reported as timed out, so a
// hung program fails its test instead of hanging the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorin::test {

using namespace std::chrono_literals;

using Environment = std::map<std::string, std::string>;

// This process's environment with `changes` on top.
Environment environment_with(const Environment& changes = {});

struct ChildOptions {
  std::string stdin_path;  // empty: /dev/null
  std::string cwd;         // empty: the test's own
  // The child's whole environment; unset: the test's own.
  std::optional<Environment> env;
  enum class Output { Capture, Merge, Discard };
  // Capture: stdout and stderr apart. Merge: both into `out`. Discard: both to
  // /dev/null (a program that leaves a daemon behind, which would hold a pipe
  // open, must discard).
  Output output = Output::Capture;
  bool new_session = false;  // setsid(): the child and what it starts are killed as one
  std::chrono::milliseconds timeout = 120s;
  // Run in the child just before exec (resource limits, signal dispositions);
  // only async-signal-safe calls.
  std::function<void()> before_exec;
  // Called in this process with the child's pid once it runs, before its
  // end is waited for (what a test does to a running child).
  std::function<void(pid_t)> on_start;
};

struct ChildResult {
  int wait_status = 0;
  bool timed_out = false;
  std::string out, err;
  bool exited() const;
  // The exit code, or -1 when the child did not exit (signal, time-out).
  int exit_code() const;
};

// Runs argv[0] (searched on PATH when it has no '/') with argv. Throws
// std::runtime_error when the child cannot be set up; a program that cannot
// be executed exits with 127.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Runs `body` in a forked copy of this process, which writes its findings to
// `out_fd` and returns its exit code; nothing of gtest may be used in there.
// The result's `out` is what it wrote.
ChildResult run_forked(const std::function<int(int out_fd)>& body, std::chrono::milliseconds timeout = 120s);

// `text` as one word for sh, whatever it holds.
std::string shell_quote(const std::string& text);

}  // namespace quorin::test
