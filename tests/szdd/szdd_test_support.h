// Helpers for the codec tests: a private temporary directory per test, input
// generators, hand-built files and the peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "peers.h"
#include "temp_dir.h"

namespace szdd_test {

using quorin::test::Bytes;
using quorin::test::Peer;
using quorin::test::peer_path;

// A fresh directory that TMPDIR points at for the length of a test; removed with
// everything in it at the end.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override { m_dir.emplace("szdd-test"); }
  void TearDown() override { m_dir.reset(); }
  std::string path(const std::string& name) const { return m_dir->file(name); }
  std::string dir() const { return m_dir->str(); }

 private:
  std::optional<quorin::test::PrivateTmpdir> m_dir;
};

enum class Corpus { Random, Text, Runs, Binary };
const char* corpus_name(Corpus c);
inline void PrintTo(Corpus c, std::ostream* os) { *os << corpus_name(c); }

// Deterministic inputs of `size` bytes: random bytes, English-like text, long runs with
// short breaks, and machine-code-like data (small integers, zeros, repeated opcodes).
Bytes make_input(Corpus c, size_t size, uint32_t seed = 1);

using quorin::test::read_bytes;
using quorin::test::write_bytes;

// Builds an SZDD file from a header and hand-written LZSS bytes.
Bytes szdd_file(uint32_t length, const Bytes& lzss, uint8_t mode = 'A');
Bytes qbasic_file(uint32_t length, const Bytes& lzss);

}  // namespace szdd_test

namespace szdd_test {

// The peers, run on files in `dir`. Each returns nullopt when the peer is missing or fails.
std::optional<Bytes> run_mscompress(const std::string& dir, const Bytes& input);
std::optional<Bytes> run_msexpand(const std::string& dir, const Bytes& file);
std::optional<Bytes> run_libmspack(const std::string& dir, const Bytes& file);

}  // namespace szdd_test

namespace szdd_test {

// Writes LZSS items by hand: flag bytes are placed and filled in as items are added.
class LzssWriter {
 public:
  void literal(uint8_t b);
  void literals(const Bytes& bytes) {
    for (uint8_t b : bytes) literal(b);
  }
  // A copy of `len` (3..18) bytes from window slot `slot` (0..4095).
  void copy(unsigned slot, unsigned len);
  const Bytes& bytes() const { return m_bytes; }

 private:
  void next_item(bool literal);
  Bytes m_bytes;
  size_t m_flag = 0;
  unsigned m_items = 0;
};

}  // namespace szdd_test
