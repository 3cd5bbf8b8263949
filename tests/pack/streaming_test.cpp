// quorin-pack create streams: the output does not depend on the threads or
// the run, entries of many blocks come back whole, memory stays bounded on a
// payload far larger than the limit, and a signal leaves nothing behind.
#include "pack_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace pack_test;

// Waits for `pid` and returns the largest VmHWM (KiB) its /proc status showed.
// Sampled rather than taken from wait4: a forked child's peak would count the
// test process's own pages from before its exec.
long wait_with_peak(pid_t pid, int* status) {
  long peak = 0;
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  for (;;) {
    if (std::FILE* file = std::fopen(status_path.c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::max(peak, std::atol(line + 6));
      std::fclose(file);
    }
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid || done < 0) return peak;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

class StreamingPack : public PackTest {
 protected:
  std::vector<std::string> create_args(const std::string& out, std::vector<std::string> entries) {
    std::vector<std::string> args{pack_binary(), "create",   "-o",     out,
                                  "--title",     "Streamed", "--stub", bare_stub_path()};
    args.insert(args.end(), entries.begin(), entries.end());
    return args;
  }

  // A sparse file of `size` zero bytes: it costs no disk and no reading.
  std::string sparse(const std::string& name, uint64_t size) {
    const std::string where = path(name);
    const int fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return where;
  }

  // Starts `argv` with its output thrown away; `limit_as` bounds its address
  // space; `env`, when given, is its whole environment, in a session of its own.
  static pid_t start(const std::vector<std::string>& argv, rlim_t limit_as = RLIM_INFINITY,
                     const std::vector<std::string>* env = nullptr) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (env) ::setsid();
      // A test run in the background may have them ignored, and that survives exec.
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (limit_as != RLIM_INFINITY) {
        const struct rlimit limit { limit_as, limit_as };
        ::setrlimit(RLIMIT_AS, &limit);
      }
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      std::vector<char*> vars;
      if (env) {
        for (const std::string& var : *env) vars.push_back(const_cast<char*>(var.c_str()));
        vars.push_back(nullptr);
        ::execve(args[0], args.data(), vars.data());
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }
};

// Entries of several blocks in every form: SZDD across block ends, a stored
// file whose zero blocks become holes, a --compress entry; -j1, -j3 and -j8,
// and -j8 again, give the same bytes, which extract back to the inputs.
TEST_F(StreamingPack, OutputIsTheSameWhateverTheThreadsAndTheRun) {
  std::vector<uint8_t> stored(1 << 20, 0);
  const std::vector<uint8_t> noise = noise_data((1 << 20) + 333, 4);
  stored.insert(stored.end(), noise.begin(), noise.end());
  stored.resize(stored.size() + (1 << 20) + 7, 0);
  const std::vector<std::string> entries{"--readme",   file("README.TXT", text_data(2000)),
                                         "--expand",   file("TEXT.TXT", text_data((3 << 20) + 11, 7)),
                                         "--store",    file("HOLES.BIN", stored),
                                         "--compress", file("MIXED.DAT", noise_data((1 << 20) + 5, 9)),
                                         "--setup",    setup_script()};
  std::vector<uint8_t> first;
  for (const char* jobs : {"1", "3", "8", "8"}) {
    SCOPED_TRACE(std::string("-j") + jobs);
    auto args = create_args(path("out"), entries);
    args.insert(args.begin() + 2, {"-j", jobs});
    const RunResult created = run(args);
    ASSERT_EQ(created.status, 0) << created.err;
    const std::vector<uint8_t> bytes = read_bytes(path("out"));
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "output differs";
  }
  EXPECT_EQ(run_pack({"verify", path("out")}).status, 0);
  const RunResult extracted = run_pack({"extract", path("out"), path("x")});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_TRUE(read_bytes(path("x/TEXT.TXT")) == text_data((3 << 20) + 11, 7));
  EXPECT_TRUE(read_bytes(path("x/HOLES.BIN")) == stored);
  // The --compress entry is left in SZDD for the setup program: extract keeps it so.
  EXPECT_TRUE(fs::exists(path("x/MIXED.DA_")));
}

// 1 GB stored and a few MB compressed, under an address-space limit of 1 GiB
// that a packer holding the payload (or mapping its inputs) cannot meet, and
// a resident peak checked against a generous 150 MiB.
TEST_F(StreamingPack, MemoryStaysBoundedOnAGigabytePayload) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized packer reserves far more address space than any limit here";
#endif
  const uint64_t big = 1000ull * 1000 * 1000;
  const auto argv =
      create_args(path("out"), {"--setup", setup_script(), "-j", "4", "--expand",
                                file("TEXT.TXT", text_data(4 << 20, 3)), "--store", sparse("BIG.BIN", big)});
  const pid_t pid = start(argv, rlim_t{1} << 30);
  ASSERT_GT(pid, 0);
  int status = 0;
  const long peak = wait_with_peak(pid, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_LT(peak, 150 * 1024) << "KiB resident at peak";
  ASSERT_GT(fs::file_size(path("out")), big);
  const RunResult listed = run_pack({"list", path("out")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(std::to_string(big)), std::string::npos) << listed.out;
  EXPECT_EQ(run_pack({"verify", path("out")}).status, 0);
}

// The stub writes a large stored entry from its own file without making the
// payload resident: its peak stays far below the payload's size (the check of
// the image at start-up gives pages back as it reads them, and the entry is
// copied inside the kernel). Headless, the read-me dialog counts as Cancel,
// so the run ends with everything removed.
TEST_F(StreamingPack, TheStubsResidentMemoryStaysFarBelowThePayload) {
  const uint64_t big = 256ull << 20;
  const RunResult created =
      run(create_args(path("installer"), {"--readme", file("README.TXT", text_data(500)), "--setup", setup_script(),
                                          "--store", sparse("BIG.BIN", big)}));
  ASSERT_EQ(created.status, 0) << created.err;
  fs::create_directory(path("tmp"));
  fs::create_directory(path("runtime"));
  ::chmod(path("runtime").c_str(), 0700);
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "TMPDIR=" + path("tmp").string(),
                                     "XDG_RUNTIME_DIR=" + path("runtime").string(),
                                     "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/proc/nonexistent"};
  const pid_t pid = start({path("installer")}, RLIM_INFINITY, &env);
  ASSERT_GT(pid, 0);
  int status = 0;
  const long peak = wait_with_peak(pid, &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_GT(peak, 0);
#if !defined(__SANITIZE_ADDRESS__)  // whose shadow and quarantine say nothing of the stub's own use
  EXPECT_LT(peak, 64 * 1024) << "KiB resident at peak, for a payload of " << (big >> 20) << " MiB";
#endif
  EXPECT_TRUE(names_in(path("tmp")).empty());
}

// Interrupted while it writes, the packer leaves neither the output nor its
// temporary file, and a previous output stays as it was.
TEST_F(StreamingPack, AnInterruptedRunLeavesNothing) {
  const std::string big = sparse("BIG.BIN", 1ull << 31);
  const std::string text = file("TEXT.TXT", text_data(8 << 20, 5));
  write_text(path("previous"), "previous installer");
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    for (const char* out : {"new", "previous"}) {
      const pid_t pid =
          start(create_args(path(out), {"-j", "1", "--setup", setup_script(), "--expand", text, "--store", big}));
      ASSERT_GT(pid, 0);
      // Signalled once its temporary file is there, while it works.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      bool writing = false;
      while (!writing && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : names_in(m_dir))
          if (name.rfind(std::string(".") + out + ".", 0) == 0) writing = true;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_TRUE(writing);
      ::kill(pid, signal);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
      EXPECT_EQ(names_in(m_dir), (std::vector<std::string>{"BIG.BIN", "TEXT.TXT", "previous", "setup-script.sh"}));
      ASSERT_LT(fs::file_size(path("previous")), 100u) << "replaced by a whole installer";
      EXPECT_EQ(read_text(path("previous")), "previous installer");
    }
  }
}

// Interrupted while it unpacks a tree, `extract` leaves no folder of its
// own in the temporary directory (what it had written of the tree stays).
TEST_F(StreamingPack, AnInterruptedExtractOfATreeLeavesNothingBehind) {
  fs::create_directories(path("tree"));
  sparse("tree/ZEROS.BIN", 512ull << 20);
  file("tree/README", text_data(1000));
  const RunResult created = run(create_args(path("installer"), {"--tree", path("tree"), "--level", "1"}));
  ASSERT_EQ(created.status, 0) << created.err;
  fs::create_directory(path("tmp"));
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "TMPDIR=" + path("tmp").string()};
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path out = path(std::string("out-") + std::to_string(signal));
    const pid_t pid = start({pack_binary(), "extract", path("installer"), out}, RLIM_INFINITY, &env);
    ASSERT_GT(pid, 0);
    // Signalled once the hidden folder inside OUT holds the installer's entries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool unpacking = false;
    while (!unpacking && std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(out))
        for (const std::string& name : names_in(out))
          if (name.rfind(".quorin-entries-", 0) == 0 && !names_in(out / name).empty()) unpacking = true;
      if (!unpacking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(unpacking);
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_FALSE(fs::exists(out)) << "the folder the extraction made";
    EXPECT_EQ(names_in(path("tmp")), std::vector<std::string>{});
  }
}

}  // namespace
