// Speed and size of the SZDD codec against the peers, on corpora of text, binaries and
// random bytes, in one run. Prints a Markdown report on standard output.
//
//   szdd_bench CORPUS_DIR [--runs N]
//
// CORPUS_DIR holds text.bin and binaries.bin (run.sh builds them); the random corpus
// is generated. Scratch files go to $TMPDIR (or /tmp) and are removed.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mspack_memory.h"
#include "szdd/szdd.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Input bytes for the two external programs, msexpand here and mscompress below; their figures
// come from a single run each.
constexpr size_t kMsexpandSample = 2'000'000;
constexpr size_t kEncodeSample = 4'000'000;

// A file that cannot be opened gives an empty result, which main's size check turns into an error.
Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The stream is closed on return, so a program started afterwards sees the whole file.
void write_file(const std::string& path, const Bytes& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// CPU time (user and system) rather than wall time: the machines this runs on are shared,
// and time spent waiting for a CPU says nothing about the code. Children's time comes
// from their rusage (see run).
double cpu_now() {
  // This clock covers the calling process alone, so a child's work has to be taken from wait4
  // instead.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double seconds_of(const std::function<void()>& fn) {
  double t0 = cpu_now();
  fn();
  return cpu_now() - t0;
}

// Best of `runs` timings: the least disturbed one.
double best_of(int runs, const std::function<void()>& fn) {
  // Starts above any real timing, so the first run replaces it.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(fn));
  return best;
}

// Megabytes are decimal: 24,000,000 bytes in 0.5 s is 48 MB/s.
double mbps(size_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

// Runs a program without a shell, stdin/stdout redirected; returns its exit status and
// stores the CPU time it used (user and system) in `*seconds`.
int run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& in, const std::string& out,
        double* seconds) {
  pid_t pid = fork();
  if (pid == 0) {
    // Done before the files are opened, so relative names in in and out are resolved against cwd.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int devnull = open("/dev/null", O_RDWR);
    int i = in.empty() ? devnull : open(in.c_str(), O_RDONLY);
    int o = out.empty() ? devnull : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0) _exit(126);
    dup2(i, 0);
    dup2(o, 1);
    // The program's messages are dropped; the caller learns of a failure through the exit status
    // alone.
    dup2(devnull, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Looks the program up in PATH. On success it does not return, so reaching the next line means
    // that it could not be started.
    execvp(args[0], args.data());
    // _exit skips the stdio flush and exit handlers, which belong to the parent this process was
    // forked from.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // On this path *seconds is left untouched, so callers check the result before using the time.
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return -1;
  *seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  // A program killed by a signal has no exit status and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string cpu_model() {
  std::ifstream f("/proc/cpuinfo");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string one;
  f >> one;
  return one.empty() ? "unknown" : one;
}

Bytes sample(const Bytes& corpus, size_t size) {
  // From the middle, away from whatever the corpus happens to start with.
  size = std::min(size, corpus.size());
  // For a corpus of 24,000,000 bytes and a sample of 4,000,000 this is 10,000,000, leaving equal
  // parts on both sides. A corpus no larger than the sample is taken whole, from 0.
  size_t from = (corpus.size() - size) / 2;
  return Bytes(corpus.begin() + ptrdiff_t(from), corpus.begin() + ptrdiff_t(from + size));
}

// Speeds are in MB/s of expanded data; ratio is packed size over original size, so smaller is
// better. One failed comparison clears all_exact for the row.
struct DecodeRow {
  std::string corpus;
  size_t size = 0;
  double ratio = 0;
  double ours_mem = 0, ours_file = 0, lib_mem = 0, lib_file = 0, msexpand = 0;
  bool all_exact = true;
};

// size, ours and theirs are byte counts for the sample, while the two ours_full fields describe
// the whole corpus.
struct EncodeRow {
  std::string corpus;
  size_t size = 0;
  size_t ours = 0, theirs = 0;
  double ours_speed = 0, theirs_speed = 0;
  double ours_full_speed = 0;  // the whole corpus
  double ours_full_ratio = 0;
  bool exact = true;
};

// Gathers one decode row and one encode row per corpus() call and prints them all in report(). It
// is built before the measuring starts, because the constructor records the opening load average.
class Bench {
 public:
  Bench(std::string tmp, int runs) : m_tmp(std::move(tmp)), m_runs(runs), m_load_start(load_average()) {}

  // Encodes the corpus once, feeds that packed data to our decoder and libmspack, then gives the
  // slower external programs samples. A decoder that reports an error aborts the benchmark; one
  // that gives wrong bytes only marks its row through check().
  void corpus(const std::string& name, const Bytes& data) {
    std::fprintf(stderr, "%s: %zu bytes\n", name.c_str(), data.size());
    DecodeRow d{name, data.size()};
    EncodeRow e{name};
    Bytes packed;
    e.ours_full_speed = mbps(data.size(), seconds_of([&] { packed = szdd::encode(data); }));
    e.ours_full_ratio = double(packed.size()) / double(data.size());
    d.ratio = e.ours_full_ratio;

    // Allocated at full size outside the timing, so the decoder writes into memory that already
    // exists.
    Bytes out(data.size());
    d.ours_mem = mbps(data.size(), best_of(m_runs, [&] {
                        size_t written = 0;
                        if (szdd::decode(packed, out, &written) != szdd::Status::Ok) std::abort();
                      }));
    // Comparisons stay outside the timed functions and look at what the last run left.
    check(d, out == data, "ours, in memory");

    std::string in_path = m_tmp + "/corpus.sz", out_path = m_tmp + "/corpus.out";
    write_file(in_path, packed);
    // Opening, truncating and closing are part of each timed run, to match libmspack, which does
    // its own opening in mspack_decode_file.
    d.ours_file = mbps(data.size(), best_of(m_runs, [&] {
                         int in = open(in_path.c_str(), O_RDONLY);
                         int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                         if (szdd::decode_fd(in, o, nullptr) != szdd::Status::Ok) std::abort();
                         close(in);
                         close(o);
                       }));
    check(d, read_file(out_path) == data, "ours, file to file");

    Bytes lib_out;
    // The memory callbacks append to this vector. Reserving first, and clearing without giving up
    // capacity between runs, keeps reallocation out of libmspack's time.
    lib_out.reserve(data.size());
    d.lib_mem = mbps(data.size(), best_of(m_runs, [&] {
                       if (mspack_decode_memory(packed, lib_out) != 0) std::abort();
                     }));
    check(d, lib_out == data, "libmspack, in memory");
    d.lib_file = mbps(data.size(), best_of(m_runs, [&] {
                        if (mspack_decode_file(in_path.c_str(), out_path.c_str()) != 0) std::abort();
                      }));
    check(d, read_file(out_path) == data, "libmspack, file to file");

    Bytes small = sample(data, kMsexpandSample);
    // Reuses the same path, so this must come after the file-to-file runs that read the full
    // packed corpus.
    write_file(in_path, szdd::encode(small));
    double t = 0;
    if (run({"msexpand"}, m_tmp, in_path, out_path, &t) != 0) std::abort();
    // Divided by the sample's size, since only the sample was expanded.
    d.msexpand = mbps(small.size(), t);
    check(d, read_file(out_path) == small, "msexpand");

    Bytes enc = sample(data, kEncodeSample);
    e.size = enc.size();
    Bytes ours;
    e.ours_speed = mbps(enc.size(), best_of(m_runs, [&] { ours = szdd::encode(enc); }));
    e.ours = ours.size();
    write_file(m_tmp + "/sample.bin", enc);
    // Run inside the scratch directory with a bare file name; its result is picked up there as
    // sample.bin_.
    if (run({"mscompress", "sample.bin"}, m_tmp, "", "", &t) != 0) std::abort();
    e.theirs_speed = mbps(enc.size(), t);
    e.theirs = read_file(m_tmp + "/sample.bin_").size();
    Bytes back;
    // Round trip through our own decoder; mscompress output is measured for size only.
    e.exact = szdd::decode(ours, back) == szdd::Status::Ok && back == enc;

    for (const char* f : {"/corpus.sz", "/corpus.out", "/sample.bin", "/sample.bin_"})
      std::filesystem::remove(m_tmp + f);
    m_decode.push_back(d);
    m_encode.push_back(e);
  }

  // Call it after the last corpus(): the closing load average is read here.
  void report(const std::string& command) const {
    utsname u{};
    uname(&u);
    std::printf("# SZDD codec: speed and size\n\n");
    // The closing backtick and bracket pair with ones opened inside the command text that main
    // builds.
    std::printf("Command: `%s`)\n\n", command.c_str());
    std::printf(
        "Corpora: text is the machine's licences, plain-text documentation and English manual "
        "pages; binaries are whole executables and shared libraries from /usr/bin and "
        "/usr/lib/x86_64-linux-gnu, end to end; random is generated. Each is cut to 24 MB.\n\n");
    std::printf(
        "Machine: %s, %ld CPUs online, Linux %s; compiler %s. Load average %s at the "
        "start, %s at the end (the machine is shared).\n\n",
        cpu_model().c_str(), sysconf(_SC_NPROCESSORS_ONLN), u.release, __VERSION__, m_load_start.c_str(),
        load_average().c_str());
    std::printf(
        "Times are CPU time (user + system) of the decoding or encoding process, best of %d "
        "runs for ours and libmspack, one run for msexpand and mscompress (child rusage); "
        "MB = 10^6 bytes of expanded data.\n\n",
        m_runs);
    std::printf("## Decoding (MB/s of output)\n\n");
    std::printf(
        "The same file for every decoder: the corpus as our encoder writes it. File to file "
        "includes opening and writing the output (page cache, no fsync). msexpand runs on a "
        "%.0f MB sample.\n\n",
        kMsexpandSample / 1e6);
    std::printf(
        "| corpus | size | ratio | ours, memory | libmspack, memory | x | ours, file | "
        "libmspack, file | x | msexpand | exact |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    // The x columns are our speed over libmspack's, so 2.0 means twice as fast.
    for (const auto& d : m_decode)
      std::printf("| %s | %.1f MB | %.4f | %.0f | %.0f | %.1f | %.0f | %.0f | %.1f | %.2f | %s |\n", d.corpus.c_str(),
                  d.size / 1e6, d.ratio, d.ours_mem, d.lib_mem, d.ours_mem / d.lib_mem, d.ours_file, d.lib_file,
                  d.ours_file / d.lib_file, d.msexpand, d.all_exact ? "yes" : "NO");
    std::printf("\n## Encoding (%.0f MB sample from the middle of each corpus)\n\n", kEncodeSample / 1e6);
    std::printf(
        "| corpus | ours: size / input | mscompress: size / input | ours / mscompress | "
        "ours MB/s | mscompress MB/s | x | ours on the whole corpus, MB/s | round trip |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
    // Sizes are shown relative to the sample. In the ours / mscompress column a value under 1
    // means that our output is smaller.
    for (const auto& e : m_encode)
      std::printf("| %s | %.4f | %.4f | %.4f | %.1f | %.2f | %.1f | %.1f | %s |\n", e.corpus.c_str(),
                  double(e.ours) / e.size, double(e.theirs) / e.size, double(e.ours) / e.theirs, e.ours_speed,
                  e.theirs_speed, e.ours_speed / e.theirs_speed, e.ours_full_speed, e.exact ? "yes" : "NO");
  }

 private:
  void check(DecodeRow& d, bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "%s: %s output differs\n", d.corpus.c_str(), what);
      d.all_exact = false;
    }
  }

  std::string m_tmp;
  int m_runs;
  std::string m_load_start;
  std::vector<DecodeRow> m_decode;
  std::vector<EncodeRow> m_encode;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--runs N]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  int runs = 5;
  // Needs a value after --runs, so a trailing --runs is ignored. Text that is not a number parses
  // as 0 and is raised to 1.
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));

  const char* tmp_env = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp_env && *tmp_env ? tmp_env : "/tmp") + "/szdd-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so from here on tmpl is the real directory name.
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  Bench bench(tmpl, runs);
  for (const char* name : {"text", "binaries"}) {
    Bytes data = read_file(dir + "/" + name + ".bin");
    if (data.size() < 16'000'000) {
      std::fprintf(stderr, "%s/%s.bin: missing or under 16 MB\n", dir.c_str(), name);
      std::filesystem::remove_all(tmpl);
      return 1;
    }
    bench.corpus(name, data);
  }
  Bytes random(24'000'000);
  // The fixed seed yields the same bytes on every run, so results can be compared.
  std::mt19937_64 rng(42);
  // Writes 8 bytes per step; the size must stay a multiple of 8 (now 3,000,000 steps) or the last
  // copy would run past the end.
  for (size_t i = 0; i < random.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(random.data() + i, &v, 8);
  }
  bench.corpus("random", random);
  std::filesystem::remove_all(tmpl);

  std::string options;
  for (int i = 2; i < argc; ++i) {
    options += ' ';
    options += argv[i];
  }
  // With --runs 3 the report's line reads `bench/szdd/run.sh --runs 3` (which runs `szdd_bench
  // CORPUS_DIR --runs 3`), the outermost backticks and last bracket coming from report().
  std::string command = "bench/szdd/run.sh" + options + "` (which runs `szdd_bench CORPUS_DIR" + options;
  bench.report(command);
  return 0;
}
