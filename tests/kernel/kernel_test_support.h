// Shared by the kernel tests: a private temporary directory per test (also
// handed to the code under test as TMPDIR), sample data and private mounts,
// on the shared test support.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "kernel/testing.h"
#include "temp_dir.h"
#include "win32.h"

namespace kernel_test {

using quorin::test::bytes_of;
using quorin::test::read_bytes;
using quorin::test::write_bytes;

// Deterministic bytes that compress somewhat: text-like runs mixed with noise.
inline std::vector<uint8_t> sample_bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  static const char words[] = "the quick brown fox jumps over the lazy dog; setup copies files. ";
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = ((x >> 16) % 4 == 0) ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(words[i % (sizeof words - 1)]);
  }
  return out;
}

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::clear_termination_for_testing(); }
  void TearDown() override { platform::clear_termination_for_testing(); }

  std::string path(const std::string& name) const { return m_dir.file(name); }
  std::string dir() const { return m_dir.str(); }

 private:
  quorin::test::PrivateTmpdir m_dir{"quorin-kernel"};
};

using quorin::test::ChildResult;
using quorin::test::run_child;
// Runs `body` in a forked child that writes its findings to `out_fd`.
using quorin::test::run_forked;

inline void put_line(int fd, const std::string& line) {
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
}

}  // namespace kernel_test

#include <sched.h>
#include <sys/mount.h>

namespace kernel_test {

// Exit code of a child that could not get a private mount namespace.
inline constexpr int kNoNamespace = 77;

// In a forked child: a mount namespace of its own whose mounts never reach
// the host (propagation made private before anything is mounted).
inline bool enter_private_mounts() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

inline bool mount_tmpfs(const std::string& where, unsigned long flags, const char* options = nullptr) {
  return mount("tmpfs", where.c_str(), "tmpfs", flags, options) == 0;
}

}  // namespace kernel_test
