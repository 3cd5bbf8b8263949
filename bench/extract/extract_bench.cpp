// extract_bench: how long the scripted stub takes to unpack a payload, set
// against `cp` of the same files, and how much anonymous memory it needs.
//
//   extract_bench --work DIR [--runs N] [--memory-runs M] --case LABEL:INSTALLER:FILES ...
//
// Each case is an installer built on the scripted stub and the folder FILES
// holding exactly what it unpacks. The stub gets a script that cancels the
// read-me dialog, so a run is extraction, the dialog's opening, and removal;
// its transcript is a FIFO, and the "open dialog" line read from it marks the
// end of extraction. `cp -r FILES` to a fresh folder in the same file system
// is the floor, `rm -rf` of that copy the floor of removal. Runs of the stub
// and of cp alternate which goes first. Memory runs are separate: there the
// child's /proc status is read in a tight loop, which would disturb timing.
// Markdown goes to standard output; a failed run is an error, not a figure.
#include <getopt.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launch.h"

namespace {

struct Case {
  std::string label, installer, files;
  uint64_t bytes = 0;
  size_t count = 0;
  std::vector<double> dialog, exit, cp, rm;
  std::vector<bench::Memory> memory;
  std::vector<long> maxrss_kb;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "extract_bench: %s\n", message.c_str());
  std::exit(1);
}

class Bench {
 public:
  explicit Bench(std::string work) : m_work(std::move(work)) {
    m_tmp = m_work + "/tmp";
    m_runtime = m_work + "/runtime";
    m_script = m_work + "/cancel.script";
    std::filesystem::create_directories(m_work);
    for (const std::string& dir : {m_tmp, m_runtime}) {
      bench::remove_tree(dir);
      if (mkdir(dir.c_str(), 0700) != 0) die("cannot create " + dir + ": " + std::strerror(errno));
    }
    std::ofstream(m_script) << "dialog cancel\n";
  }

  // One stub run; extraction must have reached the dialog and left nothing behind.
  bench::Outcome stub(const Case& c, bool sample_memory) {
    bench::Launch launch;
    launch.argv = {c.installer};
    launch.env = bench::base_environment(m_tmp, m_runtime);
    launch.env.push_back("QUORIN_SCRIPT=" + m_script);
    launch.env.push_back("QUORIN_TRANSCRIPT=" + m_work + "/transcript.fifo");
    launch.marks = {{m_work + "/transcript.fifo", "open dialog "}};
    launch.stderr_path = m_work + "/stub.stderr";
    launch.sample_memory = sample_memory;
    bench::Outcome o = bench::run(launch);
    std::string why;
    if (!bench::exited_zero(o))
      die(c.label + ": the stub ended with " + bench::describe_status(o) + " (see " + launch.stderr_path + ")");
    if (!o.mark_ms[0]) die(c.label + ": the stub never opened its dialog (see " + launch.stderr_path + ")");
    if (!bench::is_empty_dir(m_tmp, &why)) die(c.label + ": the stub left something behind: " + why);
    return o;
  }

  double command(const std::vector<std::string>& argv) {
    bench::Launch launch;
    launch.argv = argv;
    launch.env = bench::base_environment(m_tmp, m_runtime);
    launch.stderr_path = m_work + "/command.stderr";
    bench::Outcome o = bench::run(launch);
    if (!bench::exited_zero(o))
      die(argv[0] + " ended with " + bench::describe_status(o) + " (see " + launch.stderr_path + ")");
    return o.exit_ms;
  }

  void copy_round(Case& c, bool keep) {
    const std::string dest = m_work + "/cp-dest";
    bench::remove_tree(dest);
    double cp = command({"/bin/cp", "-r", c.files, dest});
    double rm = command({"/bin/rm", "-rf", dest});
    if (keep) {
      c.cp.push_back(cp);
      c.rm.push_back(rm);
    }
  }

  void stub_round(Case& c, bool keep) {
    bench::Outcome o = stub(c, false);
    if (keep) {
      c.dialog.push_back(*o.mark_ms[0]);
      c.exit.push_back(o.exit_ms);
    }
  }

 private:
  std::string m_work, m_tmp, m_runtime, m_script;
};

std::string ms(double v) {
  char text[32];
  std::snprintf(text, sizeof text, v < 10 ? "%.2f" : "%.1f", v);
  return text;
}

std::string spread(const std::vector<double>& values) {
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return ms(bench::median(values)) + " (" + ms(*lo) + "-" + ms(*hi) + ")";
}

std::string ratio(double a, double b) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", b > 0 ? a / b : 0.0);
  return text;
}

std::string mb(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1e6);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work;
  int runs = 11, memory_runs = 5;
  std::vector<Case> cases;
  const option options[] = {{"work", required_argument, nullptr, 'w'},
                            {"runs", required_argument, nullptr, 'n'},
                            {"memory-runs", required_argument, nullptr, 'm'},
                            {"case", required_argument, nullptr, 'c'},
                            {nullptr, 0, nullptr, 0}};
  for (int code; (code = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    switch (code) {
      case 'w': work = optarg; break;
      case 'n': runs = std::atoi(optarg); break;
      case 'm': memory_runs = std::atoi(optarg); break;
      case 'c': {
        std::string arg = optarg;
        size_t a = arg.find(':'), b = arg.find(':', a == std::string::npos ? a : a + 1);
        if (a == std::string::npos || b == std::string::npos) die("--case takes LABEL:INSTALLER:FILES");
        Case c;
        c.label = arg.substr(0, a);
        c.installer = arg.substr(a + 1, b - a - 1);
        c.files = arg.substr(b + 1);
        cases.push_back(std::move(c));
        break;
      }
      default: die("usage: extract_bench --work DIR [--runs N] [--memory-runs M] --case LABEL:INSTALLER:FILES ...");
    }
  }
  if (work.empty() || cases.empty() || runs < 1 || memory_runs < 0) die("--work and at least one --case are needed");
  work = std::filesystem::absolute(work).string();

  for (Case& c : cases) {
    for (const auto& e : std::filesystem::directory_iterator(c.files)) {
      c.bytes += e.file_size();
      ++c.count;
    }
  }

  Bench b(work);
  for (Case& c : cases) {
    // One round unkept: the page cache holds installer and files afterwards.
    b.stub_round(c, false);
    b.copy_round(c, false);
    for (int i = 0; i < runs; ++i) {
      if (i % 2 == 0) {
        b.stub_round(c, true);
        b.copy_round(c, true);
      } else {
        b.copy_round(c, true);
        b.stub_round(c, true);
      }
    }
    for (int i = 0; i < memory_runs; ++i) {
      bench::Outcome o = b.stub(c, true);
      c.memory.push_back(o.memory);
      c.maxrss_kb.push_back(o.usage.ru_maxrss);
    }
  }

  std::printf("## Extraction time (ms, median of %d runs, min-max in brackets)\n\n", runs);
  std::printf(
      "Dialog: start until the transcript's `open dialog` line is read (extraction done). "
      "Exit: start until exit after Cancel (extraction, dialog, removal).\n\n");
  std::printf(
      "| case | files | MB unpacked | stub: to dialog | stub: to exit | cp | rm -rf | dialog / cp | exit / (cp + rm) "
      "|\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Case& c : cases) {
    double d = bench::median(c.dialog), e = bench::median(c.exit), cp = bench::median(c.cp), rm = bench::median(c.rm);
    std::printf("| %s | %zu | %s | %s | %s | %s | %s | %s | %s |\n", c.label.c_str(), c.count, mb(c.bytes).c_str(),
                spread(c.dialog).c_str(), spread(c.exit).c_str(), spread(c.cp).c_str(), spread(c.rm).c_str(),
                ratio(d, cp).c_str(), ratio(e, cp + rm).c_str());
  }

  if (memory_runs > 0) {
    std::printf("\n## Stub memory (KiB, largest over %d runs)\n\n", memory_runs);
    std::printf(
        "RssAnon and RssFile: largest values seen in /proc/<pid>/status, read in a tight loop while the "
        "stub ran. VmHWM and ru_maxrss count file-backed pages too, so they grow with the mapped "
        "payload that is read.\n\n");
    std::printf(
        "| case | installer MB | peak RssAnon | peak RssFile | VmHWM | ru_maxrss | samples per run (median) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const Case& c : cases) {
      long anon = 0, file = 0, hwm = 0, maxrss = 0;
      std::vector<double> samples;
      for (const bench::Memory& m : c.memory) {
        anon = std::max(anon, m.peak_rss_anon_kb);
        file = std::max(file, m.peak_rss_file_kb);
        hwm = std::max(hwm, m.vm_hwm_kb);
        samples.push_back(static_cast<double>(m.samples));
      }
      for (long r : c.maxrss_kb) maxrss = std::max(maxrss, r);
      std::printf("| %s | %s | %ld | %ld | %ld | %ld | %.0f |\n", c.label.c_str(),
                  mb(std::filesystem::file_size(c.installer)).c_str(), anon, file, hwm, maxrss, bench::median(samples));
    }
  }
  return 0;
}
