// startup_bench: how soon an installer gets to its first step, against
// makeself archives of the same files.
//
//   startup_bench --work DIR [--runs N] --run PAYLOAD:KIND:PATH ...
//
// KIND says how PATH is run and what is timed (milliseconds from just before
// the spawn):
//   stub        the scripted stub, script "dialog cancel": to the transcript's
//               "open dialog" line, and to its exit
//   stub-setup  the scripted stub, script "dialog click 1001" (Continue): to
//               the dialog, to the first line the fixture setup program logs,
//               and to the exit (the setup exits at once; the stub then removes
//               its folder)
//   makeself*   a makeself archive whose setup is the same fixture setup: to its
//               first log line, and to the exit
//   spawn       any program: to its exit (the cost of starting a process here)
// The transcript and the setup's log are FIFOs; a line is timed when it is
// read. All runs take turns, one of each per round, after one unkept round.
// Every run must exit 0, reach the lines it is timed to, and leave the
// temporary directory empty. Markdown goes to standard output.
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launch.h"

namespace {

enum class Kind { Stub, StubSetup, Makeself, Spawn };

struct Row {
  std::string payload, kind_name, path;
  Kind kind = Kind::Spawn;
  std::vector<double> dialog, setup, exit;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "startup_bench: %s\n", message.c_str());
  std::exit(1);
}

class Bench {
 public:
  explicit Bench(std::string work) : m_work(std::move(work)) {
    std::filesystem::create_directories(m_work);
    m_tmp = m_work + "/tmp";
    m_runtime = m_work + "/runtime";
    for (const std::string& dir : {m_tmp, m_runtime}) {
      bench::remove_tree(dir);
      if (mkdir(dir.c_str(), 0700) != 0) die("cannot create " + dir + ": " + std::strerror(errno));
    }
    std::ofstream(m_work + "/cancel.script") << "dialog cancel\n";
    std::ofstream(m_work + "/continue.script") << "dialog click 1001\n";
  }

  void run(Row& row, bool keep) {
    const std::string transcript = m_work + "/transcript.fifo", setup_log = m_work + "/setup.fifo";
    bench::Launch launch;
    launch.argv = {row.path};
    launch.env = bench::base_environment(m_tmp, m_runtime);
    launch.stderr_path = m_work + "/run.stderr";
    int dialog = -1, setup = -1;
    if (row.kind == Kind::Stub || row.kind == Kind::StubSetup) {
      const bool go_on = row.kind == Kind::StubSetup;
      launch.env.push_back("QUORIN_SCRIPT=" + m_work + (go_on ? "/continue.script" : "/cancel.script"));
      launch.env.push_back("QUORIN_TRANSCRIPT=" + transcript);
      launch.marks.push_back({transcript, "open dialog "});
      dialog = 0;
    }
    if (row.kind == Kind::StubSetup || row.kind == Kind::Makeself) {
      launch.env.push_back("QUORIN_FIXTURE_LOG=" + setup_log);
      launch.marks.push_back({setup_log, "argv="});
      setup = static_cast<int>(launch.marks.size()) - 1;
    }
    bench::Outcome o = bench::run(launch);
    const std::string what = row.payload + " " + row.kind_name;
    if (!o.started || !WIFEXITED(o.status) || WEXITSTATUS(o.status) != 0)
      die(what + " ended with " + bench::describe_status(o) + " (see " + launch.stderr_path + ")");
    if (dialog >= 0 && !o.mark_ms[dialog]) die(what + ": no dialog was opened (see " + launch.stderr_path + ")");
    if (setup >= 0 && !o.mark_ms[setup])
      die(what + ": the setup program never logged (see " + launch.stderr_path + ")");
    std::string why;
    if (!bench::is_empty_dir(m_tmp, &why)) die(what + " left something behind: " + why);
    if (!keep) return;
    if (dialog >= 0) row.dialog.push_back(*o.mark_ms[dialog]);
    if (setup >= 0) row.setup.push_back(*o.mark_ms[setup]);
    row.exit.push_back(o.exit_ms);
  }

 private:
  std::string m_work, m_tmp, m_runtime;
};

std::string ms(double v) {
  char text[32];
  std::snprintf(text, sizeof text, v < 10 ? "%.2f" : "%.1f", v);
  return text;
}

std::string spread(const std::vector<double>& values) {
  if (values.empty()) return "-";
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return ms(bench::median(values)) + " (" + ms(*lo) + "-" + ms(*hi) + ")";
}

std::string times(double a, double b) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1fx", a / b);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  int runs = 21;
  std::vector<Row> rows;
  const option options[] = {{"work", required_argument, nullptr, 'w'},
                            {"runs", required_argument, nullptr, 'n'},
                            {"run", required_argument, nullptr, 'r'},
                            {nullptr, 0, nullptr, 0}};
  for (int code; (code = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    switch (code) {
      case 'w': work = optarg; break;
      case 'n': runs = std::atoi(optarg); break;
      case 'r': {
        std::string arg = optarg;
        size_t a = arg.find(':');
        size_t b = a == std::string::npos ? a : arg.find(':', a + 1);
        if (b == std::string::npos) die("--run takes PAYLOAD:KIND:PATH");
        Row row;
        row.payload = arg.substr(0, a);
        row.kind_name = arg.substr(a + 1, b - a - 1);
        row.path = arg.substr(b + 1);
        if (row.kind_name == "stub") row.kind = Kind::Stub;
        else if (row.kind_name == "stub-setup") row.kind = Kind::StubSetup;
        else if (row.kind_name.rfind("makeself", 0) == 0) row.kind = Kind::Makeself;
        else if (row.kind_name == "spawn") row.kind = Kind::Spawn;
        else die("unknown kind " + row.kind_name);
        rows.push_back(std::move(row));
        break;
      }
      default: die("usage: startup_bench --work DIR [--runs N] --run PAYLOAD:KIND:PATH ...");
    }
  }
  if (work.empty() || rows.empty() || runs < 1) die("--work and at least one --run are needed");

  Bench b(std::filesystem::absolute(work).string());
  for (Row& row : rows) b.run(row, false);
  for (int i = 0; i < runs; ++i) {
    for (Row& row : rows) b.run(row, true);
  }

  std::printf("## Start-up times (ms, median of %d runs, min-max in brackets)\n\n", runs);
  std::printf("| payload | run | to dialog | to setup started | to exit |\n|---|---|---:|---:|---:|\n");
  for (const Row& row : rows) {
    std::printf("| %s | %s | %s | %s | %s |\n", row.payload.c_str(), row.kind_name.c_str(), spread(row.dialog).c_str(),
                spread(row.setup).c_str(), spread(row.exit).c_str());
  }

  // Against each makeself archive of the same payload: its first step (the
  // setup starting) against the stub's (the dialog opening), and the whole
  // run with a setup that exits at once.
  std::printf("\n## makeself time / stub time (medians)\n\n");
  std::printf(
      "| payload | makeself run | setup started / stub to dialog | to exit / stub-setup to exit "
      "|\n|---|---|---:|---:|\n");
  for (const Row& m : rows) {
    if (m.kind != Kind::Makeself) continue;
    const Row *stub = nullptr, *stub_setup = nullptr;
    for (const Row& r : rows) {
      if (r.payload != m.payload) continue;
      if (r.kind == Kind::Stub) stub = &r;
      if (r.kind == Kind::StubSetup) stub_setup = &r;
    }
    std::string first = stub ? times(bench::median(m.setup), bench::median(stub->dialog)) : "-";
    std::string whole = stub_setup ? times(bench::median(m.exit), bench::median(stub_setup->exit)) : "-";
    std::printf("| %s | %s | %s | %s |\n", m.payload.c_str(), m.kind_name.c_str(), first.c_str(), whole.c_str());
  }
  return 0;
}
