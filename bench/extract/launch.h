// Running one program the way the benchmarks time it: headless (new session,
// standard input from /dev/null), with a chosen environment, and timed from
// just before the spawn to the moment it is seen to exit. A program can also
// be timed to a line it writes: each Mark names a FIFO that the program is
// told to write to (the scripted stub's transcript, the fixture setup's log)
// and the start of the line awaited there; the time is taken when that line
// is read. The reader is opened before the spawn, so the writer never waits.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Mark {
  std::string fifo;    // created fresh by run(), removed afterwards
  std::string prefix;  // the first line starting with this ends the timing
};

struct Launch {
  std::vector<std::string> argv;  // argv[0] is the path run
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  std::vector<Mark> marks;
  std::string stderr_path;     // empty: /dev/null
  bool sample_memory = false;  // poll /proc/<pid>/status while it runs
};

struct Memory {
  long peak_rss_anon_kb = 0;  // largest RssAnon seen
  long peak_rss_file_kb = 0;  // largest RssFile seen
  long vm_hwm_kb = 0;         // the kernel's peak RSS (anonymous and file-backed)
  long samples = 0;
};

struct Outcome {
  bool started = false;
  int status = 0;  // wait status
  double exit_ms = 0;
  std::vector<std::optional<double>> mark_ms;  // one per Mark, in order
  Memory memory;
  struct rusage usage {};
};

// Spawns and waits; a spawn that fails gives started == false and an errno
// in status. Never throws for a misbehaving child.
Outcome run(const Launch& launch);

// How the run ended, for messages: "exit 3", "signal 9", "could not start: ...".
std::string describe_status(const Outcome& outcome);
bool exited_zero(const Outcome& outcome);

// The environment every benchmark child gets: a fixed PATH and locale, the
// private temporary and runtime directories (the layer's window registry goes
// to the latter, so the former holds only what the installer unpacks) and a
// system bus address that goes nowhere.
std::vector<std::string> base_environment(const std::string& tmpdir, const std::string& runtime_dir);

// True when `dir` exists and holds nothing; the reason otherwise.
bool is_empty_dir(const std::string& dir, std::string* why);

// Removes `path` and all below it (no links followed); quiet when absent.
void remove_tree(const std::string& path);

double median(std::vector<double> values);

}  // namespace bench
