// The encoder's ratio: exactly the optimum the format allows, checked against a
// brute-force search, and never larger than what mscompress writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "szdd/szdd.h"
#include "szdd_test_support.h"

namespace {

using namespace szdd_test;

// Longest match at each position by trying every distance 1..4096 over the input
// behind 4096 spaces, then the cheapest parse at 9 bits a literal and 17 a copy. Any
// parse of n bits takes ceil(n / 8) bytes (flag bits and item bytes together).
size_t optimal_size(const Bytes& input) {
  const size_t n = input.size();
  auto at = [&](ptrdiff_t i) -> uint8_t { return i < 0 ? uint8_t(' ') : input[size_t(i)]; };
  std::vector<unsigned> longest(n, 0);
  for (size_t i = 0; i < n; ++i) {
    size_t limit = std::min<size_t>(18, n - i);
    for (ptrdiff_t d = 1; d <= 4096; ++d) {
      size_t len = 0;
      while (len < limit && at(ptrdiff_t(i + len) - d) == input[i + len]) ++len;
      longest[i] = std::max<unsigned>(longest[i], unsigned(len));
      if (len == limit) break;
    }
  }
  std::vector<uint64_t> bits(n + 1, 0);
  for (size_t i = n; i-- > 0;) {
    bits[i] = bits[i + 1] + 9;
    for (unsigned len = 3; len <= longest[i]; ++len) bits[i] = std::min(bits[i], bits[i + len] + 17);
  }
  return szdd::kHeaderSize + size_t((bits[0] + 7) / 8);
}

TEST(Encode, SizeIsTheFormatsOptimum) {
  struct Case {
    Corpus corpus;
    size_t size;
  };
  // Across the first window (copies from the fill) and past it (copies a full window back).
  const Case cases[] = {{Corpus::Text, 6000},   {Corpus::Binary, 6000}, {Corpus::Runs, 9000},
                        {Corpus::Random, 5000}, {Corpus::Text, 40},     {Corpus::Binary, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(corpus_name(c.corpus)) + " " + std::to_string(c.size));
    Bytes input = make_input(c.corpus, c.size, 77);
    EXPECT_EQ(szdd::encode(input).size(), optimal_size(input));
  }
}

// Repeats a full window back and spaces at the start can only be coded as copies if
// the encoder uses distance 4096 and the initial fill; lengths 17 and 18 matter too.
TEST(Encode, UsesTheWholeWindowTheFillAndTheLongestLengths) {
  Bytes block = make_input(Corpus::Random, 4096, 12);
  Bytes input(block.begin(), block.end());
  input.insert(input.end(), block.begin(), block.end());
  Bytes spaces_first(36, ' ');
  spaces_first.insert(spaces_first.end(), input.begin(), input.end());
  for (const Bytes* in : {&input, &spaces_first}) {
    Bytes file = szdd::encode(*in);
    EXPECT_EQ(file.size(), optimal_size(*in));
    Bytes out;
    ASSERT_EQ(szdd::decode(file, out), szdd::Status::Ok);
    EXPECT_EQ(out, *in);
  }
  // One parse that exists only with those: the first block as literals, the second as
  // copies of 18 from 4096 back (the last one shorter). Without them the second block
  // would be literals too, nearly doubling the size.
  size_t copies = (4096 + 17) / 18;
  size_t bits = 4096 * 9 + copies * 17;
  EXPECT_LE(szdd::encode(input).size(), szdd::kHeaderSize + (bits + 7) / 8);
}

// Encoded in blocks and joined, an input expands exactly, by our decoder and by
// libmspack, wherever the blocks end (inside a flag group, at a window's distance,
// a byte apart); the blocks' copies reach back across their start.
class EncodeInBlocks : public TempDirTest {
 protected:
  Bytes in_blocks(const Bytes& input, const std::vector<size_t>& ends) {
    const auto header = szdd::encode_header(uint32_t(input.size()), 'x');
    Bytes file(header.begin(), header.end());
    szdd::ItemJoiner joiner;
    size_t start = 0;
    for (size_t end : ends) {
      const std::span<const uint8_t> all(input);
      const size_t h = std::min<size_t>(start, szdd::kWindowSize);
      joiner.join(szdd::encode_block(all.subspan(start - h, h), all.subspan(start, end - start), start), file);
      start = end;
    }
    joiner.finish(file);
    return file;
  }
};

TEST_F(EncodeInBlocks, ExpandsExactlyWhereverTheBlocksEnd) {
  for (Corpus c : {Corpus::Text, Corpus::Binary, Corpus::Runs, Corpus::Random}) {
    const Bytes input = make_input(c, 30000, 5);
    for (const std::vector<size_t>& ends : std::vector<std::vector<size_t>>{{30000},
                                                                            {1, 30000},
                                                                            {4096, 8192, 30000},
                                                                            {4095, 4097, 29999, 30000},
                                                                            {7, 13, 1000, 20001, 30000}}) {
      SCOPED_TRACE(std::string(corpus_name(c)) + " ends " + std::to_string(ends.front()));
      const Bytes file = in_blocks(input, ends);
      Bytes out;
      ASSERT_EQ(szdd::decode(file, out), szdd::Status::Ok);
      EXPECT_TRUE(out == input);
      const auto by_lib = run_libmspack(dir(), file);
      ASSERT_TRUE(by_lib);
      EXPECT_TRUE(*by_lib == input);
      // A block over the whole input is what encode() writes; more blocks cost at
      // most a few bytes at each end.
      const Bytes whole = szdd::encode(input, {'x'});
      if (ends.size() == 1) {
        EXPECT_EQ(file, whole);
      }
      EXPECT_LE(file.size(), whole.size() + 8 * ends.size());
    }
  }
}

// Repeated data after a block's start is coded as copies of the bytes before it.
TEST_F(EncodeInBlocks, CopiesReachIntoThePreviousBlock) {
  const Bytes block = make_input(Corpus::Random, 4000, 9);
  Bytes input = block;
  input.insert(input.end(), block.begin(), block.end());
  EXPECT_LT(in_blocks(input, {4000, 8000}).size(), szdd::kHeaderSize + 4000 * 9 / 8 + 4000 / 4);
}

class EncodeVsMscompress : public TempDirTest {};

// Compared where mscompress writes a file that expands to its input: from 16 bytes on.
TEST_F(EncodeVsMscompress, NeverLarger) {
  QUORIN_REQUIRE_PEER(Peer::Mscompress);
  for (Corpus c : {Corpus::Text, Corpus::Binary, Corpus::Runs, Corpus::Random}) {
    for (size_t size : {0, 1, 15, 16, 17, 100, 4096, 4097, 50000, 250000}) {
      SCOPED_TRACE(std::string(corpus_name(c)) + " " + std::to_string(size));
      Bytes input = make_input(c, size, uint32_t(size) * 3 + 1);
      auto theirs = run_mscompress(dir(), input);
      ASSERT_TRUE(theirs);
      auto expanded = run_libmspack(dir(), *theirs);
      if (!expanded || *expanded != input) {
        EXPECT_LT(size, 16u) << "mscompress output does not expand to its input";
        continue;
      }
      EXPECT_LE(szdd::encode(input).size(), theirs->size());
    }
  }
}

// Real files of the machine, when present: text and a binary.
TEST_F(EncodeVsMscompress, SystemFilesAreSmallerAndExpandExactly) {
  QUORIN_REQUIRE_PEER(Peer::Mscompress);
  int tried = 0;
  for (const char* name : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                           "/usr/bin/mscompress", "/usr/bin/env"}) {
    Bytes input = read_bytes(name);
    if (input.empty()) continue;
    ++tried;
    SCOPED_TRACE(name);
    auto theirs = run_mscompress(dir(), input);
    ASSERT_TRUE(theirs);
    Bytes ours = szdd::encode(input);
    EXPECT_LT(ours.size(), theirs->size());
    Bytes out;
    ASSERT_EQ(szdd::decode(ours, out), szdd::Status::Ok);
    EXPECT_TRUE(out == input);
    auto by_lib = run_libmspack(dir(), ours);
    ASSERT_TRUE(by_lib);
    EXPECT_TRUE(*by_lib == input);
  }
  if (tried == 0) GTEST_SKIP() << "no system files to try";
}

}  // namespace

// The match finder on its own: over data of few symbols (long ties, deep trees) behind
// the window's spaces, the longest match at every position equals a search of every
// distance wherever a copy is possible, and the distance it names really holds it.
#include "szdd/match_finder.h"

namespace {

TEST(MatchFinder, FindsTheLongestMatchAtEveryPosition) {
  for (const char* alphabet : {"ab", "ab ", "abcd"}) {
    SCOPED_TRACE(alphabet);
    const size_t n = 5000;  // past a full window of data
    std::mt19937 rng(5);
    Bytes buffer(4096, ' ');
    size_t symbols = std::strlen(alphabet);
    for (size_t i = 0; i < n; ++i) buffer.push_back(uint8_t(alphabet[rng() % symbols]));
    buffer.insert(buffer.end(), szdd::detail::MatchFinder::kPadding, 0);
    const size_t total = 4096 + n;

    szdd::detail::MatchFinder finder(buffer.data());
    for (size_t p = 0; p < total; ++p) {
      unsigned max = unsigned(std::min<size_t>(18, total - p));
      szdd::detail::Match m = finder.insert(p, max);
      unsigned longest = 0;
      for (size_t d = 1; d <= std::min<size_t>(4096, p); ++d) {
        unsigned len = 0;
        while (len < max && buffer[p - d + len] == buffer[p + len]) ++len;
        longest = std::max(longest, len);
      }
      // Copies start at 3 bytes; shorter matches are not looked for.
      if (longest >= 3) ASSERT_EQ(m.length, longest) << "position " << p;
      else ASSERT_LT(m.length, 3u) << "position " << p;
      if (m.length == 0) continue;
      ASSERT_GE(m.distance, 1u);
      ASSERT_LE(m.distance, std::min<size_t>(4096, p));
      for (unsigned k = 0; k < m.length; ++k) ASSERT_EQ(buffer[p - m.distance + k], buffer[p + k]) << "position " << p;
    }
  }
}

}  // namespace
