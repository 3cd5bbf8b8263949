// Failures at every point of a run: each file call of the layer failing in
// turn, a disk that fills at every size up to what the payload needs, and
// termination signals at random moments of a 50 MB installation. However a
// run ends, it ends with exit code 0 and nothing of its making is left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "files.h"
#include "installer_run.h"

namespace fs = std::filesystem;
using sequence::BoxesShown;
using sequence::InstallerSandbox;
using sequence::kExtractFailed;
using sequence::kLaunchFailed;
using sequence::RunResult;

namespace {

std::string Listing(const fs::path& dir) {
  std::string names;
  std::error_code ec;
  for (auto& entry : fs::recursive_directory_iterator(dir, ec)) names += entry.path().string() + " ";
  return names;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = (x >> 16) % 3 == 0 ? (uint8_t)(x >> 24) : (uint8_t) "setup copies files "[(x >> 8) % 19];
  }
  return out;
}

// A read-me, a stored entry of three writes, an expanded entry of several
// LZ32 blocks and a small setup script: every kind of file call extraction makes.
fs::path SmallInstaller(InstallerSandbox& box) {
  std::string readme = "Read me.\r\n";
  std::string setup = "#!/bin/sh\nexit 0\n";
  return box.Pack({"--readme", box.WriteFile("README.TXT", {readme.begin(), readme.end()}).string(), "--store",
                   box.WriteFile("DOC.BIN", Pattern(70000, 1)).string(), "--expand",
                   box.WriteFile("BIG.BIN", Pattern(150000, 2)).string(), "--name", "SETUP.EXE", "--setup",
                   box.WriteFile("setup.sh", {setup.begin(), setup.end()}).string()});
}

const char kContinueThenOk[] = "dialog click 1001\nbox ok\nbox ok\n";

struct Fault {
  long call = 0;
  std::string kind, path;
};

std::optional<Fault> FaultNoted(const std::string& stderrText) {
  std::smatch m;
  static const std::regex note("fault-injection: failed call=([0-9]+) kind=([a-z]+) path=([^\n]*)");
  if (!std::regex_search(stderrText, m, note)) return std::nullopt;
  return Fault{std::stol(m[1]), m[2], m[3]};
}

long CallsCounted(const std::string& stderrText) {
  std::smatch m;
  static const std::regex count("fault-injection: calls=([0-9]+)");
  return std::regex_search(stderrText, m, count) ? std::stol(m[1]) : -1;
}

}  // namespace

// Makes the first, the second, ... the last file call of a whole run fail
// (creating the folder, each create and open, each write, each expansion,
// the read-me's read, the setup program's open). A failure during
// extraction shows the failure box; one after it ends the way that step
// ends; none leaves anything behind.
TEST(FaultInjection, EachFileCallOfARunFailingInTurnLeavesNothing) {
  InstallerSandbox box;
  fs::path installer = SmallInstaller(box);
  RunResult clean = box.Run(installer, kContinueThenOk, {{"QUORIN_FAIL_FILE_CALL", "0"}});
  ASSERT_EQ(clean.exitCode, 0) << clean.stderrText;
  const long calls = CallsCounted(clean.stderrText);
  ASSERT_GT(calls, 10) << clean.stderrText;
  ASSERT_TRUE(fs::is_empty(box.temp()));

  std::map<std::string, int> kinds;
  for (long n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    RunResult run = box.Run(installer, kContinueThenOk, {{"QUORIN_FAIL_FILE_CALL", std::to_string(n)}});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    std::optional<Fault> fault = FaultNoted(run.stderrText);
    ASSERT_TRUE(fault.has_value()) << "call " << n << " was never made: " << run.stderrText;
    ++kinds[fault->kind];
    const bool dialog = run.Count("open dialog") > 0;
    const bool readme = fault->path.find("README.TXT") != std::string::npos || fault->kind == "read";
    const bool setup = fault->path.find("SETUP.EXE") != std::string::npos && dialog;
    if (!dialog) {
      EXPECT_EQ(BoxesShown(run, kExtractFailed), 1u) << fault->kind << " " << fault->path;
    } else if (setup) {
      EXPECT_EQ(BoxesShown(run, kLaunchFailed), 1u) << "the setup program could not be opened";
    } else {
      EXPECT_TRUE(readme) << "a failure after extraction that is neither the read-me nor the setup program: "
                          << fault->kind << " " << fault->path;
    }
    EXPECT_TRUE(fs::is_empty(box.temp())) << fault->kind << " " << fault->path << " left: " << Listing(box.temp());
    std::error_code ec;
    for (auto& e : fs::directory_iterator(box.temp(), ec)) fs::remove_all(e.path(), ec);
  }
  std::cout << calls << " file calls, each failed once\n";
  // Every kind of call was among those failed.
  for (const char* kind : {"mkdir", "open", "write", "expand", "read"}) EXPECT_GT(kinds[kind], 0) << kind;
}

// A temporary directory on a file system that fills up, at sizes from one
// page to more than the payload needs, so that the disk runs full at every
// entry boundary and inside entries, raw copies included. Needs root for a
// private mount namespace.
TEST(FaultInjection, ADiskFullAtAnyPointLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace and tmpfs";
  InstallerSandbox box;
  fs::path installer = SmallInstaller(box);
  fs::path wrapper = box.dir() / "on-small-disk";
  fs::path leftover = box.dir() / "leftover";
  // The installer runs on a tmpfs of $SIZE KiB mounted over its temporary
  // directory; what is left there is listed before the mount goes away.
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "mount -t tmpfs -o size=${QUORIN_DISK_KB}k,mode=0700 quorin-small \"$TMPDIR\" || exit 99\n"
                         << "'" << installer.string() << "' \"$@\"\n"
                         << "status=$?\n"
                         << "ls -A \"$TMPDIR\" > '" << leftover.string() << "'\n"
                         << "exit $status\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  fs::path outer = box.dir() / "in-namespace";
  std::ofstream(outer) << "#!/bin/sh\nexec unshare -m --propagation private '" << wrapper.string() << "' \"$@\"\n";
  fs::permissions(outer, fs::perms::owner_all);

  int failed = 0, completed = 0;
  for (int kb = 4; kb <= 520; kb += 12) {
    SCOPED_TRACE(std::to_string(kb) + " KiB");
    RunResult run = box.Run(outer, kContinueThenOk, {{"QUORIN_DISK_KB", std::to_string(kb)}});
    if (run.exitCode == 99) GTEST_SKIP() << "tmpfs cannot be mounted here";
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    const std::string left = quorin::test::read_text(leftover);
    EXPECT_EQ(left, "") << "left on the full disk";
    if (BoxesShown(run, kExtractFailed) == 1) {
      ++failed;
      EXPECT_EQ(run.Count("open dialog"), 0u);
    } else {
      ++completed;
      EXPECT_EQ(run.Count("open dialog"), 1u) << "neither the failure box nor the dialog";
    }
  }
  std::cout << failed << " disk sizes too small (failure box), " << completed << " large enough\n";
  EXPECT_GT(failed, 5) << "the disk never ran full";
  EXPECT_GT(completed, 0) << "the largest disk was still too small";
}

// SIGINT, SIGTERM or SIGHUP at a random moment of a 50 MB installation, a
// few hundred times (fixed seed, bounded time, four at a time): the run
// finishes the entry in hand, cleans up and ends with 0; a signal that comes
// before the layer is up ends the process before it has made anything.
TEST(FaultInjection, TerminationSignalsAtRandomMomentsLeaveNothing) {
  constexpr int kWorkers = 4;
  constexpr int kMaxRuns = 300;
  const auto budget = std::chrono::seconds(45);
  std::vector<std::unique_ptr<InstallerSandbox>> boxes;
  std::vector<fs::path> installers;
  const std::vector<uint8_t> data1 = Pattern(24 << 20, 3), data2 = Pattern(24 << 20, 4), data3 = Pattern(2 << 20, 5);
  for (int i = 0; i < kWorkers; ++i) {
    boxes.push_back(std::make_unique<InstallerSandbox>());
    InstallerSandbox& box = *boxes.back();
    fs::path runtime = box.dir() / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::string setup = "#!/bin/sh\nexit 0\n";
    std::string readme = "Read me.\r\n";
    installers.push_back(
        box.Pack({"--readme", box.WriteFile("README.TXT", {readme.begin(), readme.end()}).string(), "--store",
                  box.WriteFile("DATA1.BIN", data1).string(), "--store", box.WriteFile("DATA2.BIN", data2).string(),
                  "--expand", box.WriteFile("DATA3.BIN", data3).string(), "--name", "SETUP.EXE", "--setup",
                  box.WriteFile("setup.sh", {setup.begin(), setup.end()}).string()}));
  }
  auto env_of = [&](int worker) {
    return std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", (boxes[worker]->dir() / "run").string()}};
  };

  // How long an undisturbed run takes sets the range of the random moments.
  auto started = std::chrono::steady_clock::now();
  RunResult baseline = boxes[0]->Run(installers[0], "dialog click 1001\n", env_of(0));
  const auto run_time =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_EQ(baseline.exitCode, 0) << baseline.stderrText;
  ASSERT_TRUE(fs::is_empty(boxes[0]->temp()));

  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  std::mutex mutex;
  std::mt19937 random(20261225);
  std::atomic<int> next{0};
  std::atomic<int> clean_exits{0}, early_deaths{0};
  std::vector<std::string> problems;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto worker = [&](int w) {
    for (;;) {
      int n = next++;
      if (n >= kMaxRuns || std::chrono::steady_clock::now() > deadline) return;
      int sig;
      std::chrono::microseconds delay;
      {
        std::lock_guard lock(mutex);
        sig = signals[random() % 3];
        delay = std::chrono::microseconds(random() % (run_time.count() * 5 / 4 + 1));
      }
      RunResult run = boxes[w]->Run(installers[w], "dialog click 1001\n", env_of(w), [&](pid_t pid) {
        std::this_thread::sleep_for(delay);
        kill(pid, sig);
      });
      std::string problem;
      if (run.exitCode == 0) {
        ++clean_exits;
      } else if (run.exitCode == 128 + sig) {
        ++early_deaths;  // before the handlers: nothing may have been made yet
      } else {
        problem = "exit " + std::to_string(run.exitCode);
      }
      if (!fs::is_empty(boxes[w]->temp())) problem += " left: " + Listing(boxes[w]->temp());
      if (!fs::is_empty(boxes[w]->dir() / "run")) problem += " IPC left: " + Listing(boxes[w]->dir() / "run");
      if (!problem.empty()) {
        std::lock_guard lock(mutex);
        problems.push_back("run " + std::to_string(n) + ", signal " + std::to_string(sig) + " after " +
                           std::to_string(delay.count()) + " us: " + problem);
        std::error_code ec;
        for (auto& e : fs::directory_iterator(boxes[w]->temp(), ec)) fs::remove_all(e.path(), ec);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker, w);
  for (auto& t : threads) t.join();

  const int runs = clean_exits + early_deaths + (int)problems.size();
  std::cout << runs << " runs (undisturbed run " << run_time.count() / 1000 << " ms): " << clean_exits
            << " cleaned up and ended with 0, " << early_deaths << " ended by the signal before start-up\n";
  EXPECT_GE(runs, 50) << "too few runs in the time allowed to mean anything";
  EXPECT_TRUE(problems.empty()) << problems.size() << " runs went wrong, the first: " << problems.front();
}
