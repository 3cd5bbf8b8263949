// Shared by the kernel tests: a private temporary directory per test (also
// handed to the code under test as TMPDIR), small file helpers, and running a
// piece of a test in a forked child.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kernel/kernel_internal.h"

namespace kernel_test {

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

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
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    if (old) m_old_tmpdir = old;
    std::string base = std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/quorin-kernel-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    m_dir = buffer.data();
    setenv("TMPDIR", m_dir.c_str(), 1);
    platform::clear_termination_for_testing();
  }

  void TearDown() override {
    platform::clear_termination_for_testing();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
    if (m_old_tmpdir) {
      setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  std::string path(const std::string& name) const { return m_dir + "/" + name; }
  const std::string& dir() const { return m_dir; }

 private:
  std::string m_dir;
  std::optional<std::string> m_old_tmpdir;
};

struct ChildResult {
  int exit_code = -1;   // -1 when the child did not exit normally
  std::string output;   // what the child wrote to the pipe
};

// Runs `body` in a forked child that writes its findings to `out_fd` and
// returns its exit code. Nothing of gtest is used in the child.
inline ChildResult run_in_child(const std::function<int(int out_fd)>& body) {
  int fds[2];
  ChildResult result;
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int code = body(fds[1]);
    close(fds[1]);
    _exit(code);
  }
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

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
