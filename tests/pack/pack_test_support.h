// Shared helpers of the packer's tests: a private temporary folder per test,
// running quorin-pack and peers, and fixture installers built with pack_core.
#pragma once

#include "payload_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "temp_dir.h"

namespace pack_test {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;  // exit status, or 128 + signal; -1 when it had to be killed
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] a path) with stdout and stderr captured; stdin from
// `stdin_path` when given, else /dev/null.
RunResult run(const std::vector<std::string>& argv, const std::string& stdin_path = "");

// quorin-pack COMMAND ARGS...
RunResult run_pack(const std::vector<std::string>& args);
std::string pack_binary();

using quorin::test::read_bytes;
using quorin::test::read_text;
using quorin::test::write_bytes;
using quorin::test::write_text;

// Deterministic test data: text-like (compressible) or noise.
std::vector<uint8_t> text_data(size_t size, uint32_t seed = 1);
std::vector<uint8_t> noise_data(size_t size, uint32_t seed = 1);

// Every name in `dir`, sorted (hidden ones too).
std::vector<std::string> names_in(const fs::path& dir);

// `bytes` behind a "#!" line: a setup program of any size and content.
std::vector<uint8_t> as_script(std::vector<uint8_t> bytes);

// The bare ELF the tests bind payloads to.
std::string bare_stub_path();

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path path(const std::string& name) const { return m_dir / name; }
  // A file in the test folder with `bytes`; returns its path.
  std::string file(const std::string& name, const std::vector<uint8_t>& bytes);
  std::string file(const std::string& name, const std::string& text);
  // A setup script the installer can start, for tests about other entries.
  std::string setup_script();

  // An installer at `name` holding `payload` exactly as given (valid or not),
  // bound to the bare stub.
  std::string installer(const std::string& name, const pack::Payload& payload);

  fs::path m_dir;

 private:
  std::optional<quorin::test::PrivateTmpdir> m_tmpdir;
};

}  // namespace pack_test
