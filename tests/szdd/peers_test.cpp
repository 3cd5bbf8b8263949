// The independent implementations as oracles: what mscompress writes we expand
// byte-exactly, and what we write msexpand and libmspack expand byte-exactly.
#include <gtest/gtest.h>

#include "szdd/szdd.h"
#include "szdd_test_support.h"

namespace {

using namespace szdd_test;

constexpr Corpus kCorpora[] = {Corpus::Random, Corpus::Text, Corpus::Runs, Corpus::Binary};

class Peers : public TempDirTest {};

// mscompress garbles inputs under 16 bytes, so its round trips start there.
TEST_F(Peers, MscompressOutputExpandsByteExactly) {
  QUORIN_REQUIRE_PEER(Peer::Mscompress);
  for (Corpus c : kCorpora) {
    for (size_t size : {16, 17, 100, 4095, 4096, 4097, 32767, 32768, 32769, 300000}) {
      SCOPED_TRACE(std::string(corpus_name(c)) + " " + std::to_string(size));
      Bytes input = make_input(c, size, uint32_t(size));
      auto packed = run_mscompress(dir(), input);
      ASSERT_TRUE(packed);
      Bytes out;
      ASSERT_EQ(szdd::decode(*packed, out), szdd::Status::Ok);
      EXPECT_TRUE(out == input);
    }
  }
}

// Where mscompress writes wrong data, we still read its bytes exactly as libmspack does.
TEST_F(Peers, TinyMscompressOutputsReadAsLibmspackReadsThem) {
  QUORIN_REQUIRE_PEER(Peer::Mscompress);
  for (size_t size = 1; size < 16; ++size) {
    SCOPED_TRACE(size);
    auto packed = run_mscompress(dir(), make_input(Corpus::Random, size, uint32_t(size)));
    ASSERT_TRUE(packed);
    auto theirs = run_libmspack(dir(), *packed);
    ASSERT_TRUE(theirs);
    Bytes ours;
    ASSERT_EQ(szdd::decode(*packed, ours), szdd::Status::Ok);
    EXPECT_EQ(ours, *theirs);
  }
}

TEST_F(Peers, MsexpandAndLibmspackExpandOurOutputByteExactly) {
  bool have_msexpand = !peer_path(Peer::Msexpand).empty();
  for (Corpus c : kCorpora) {
    for (size_t size : {0, 1, 2, 3, 15, 16, 17, 18, 19, 4095, 4096, 4097, 32767, 32768, 32769, 300000}) {
      SCOPED_TRACE(std::string(corpus_name(c)) + " " + std::to_string(size));
      Bytes input = make_input(c, size, uint32_t(size) + 11);
      Bytes packed = szdd::encode(input);
      auto by_lib = run_libmspack(dir(), packed);
      ASSERT_TRUE(by_lib);
      EXPECT_TRUE(*by_lib == input);
      if (have_msexpand) {
        auto by_tool = run_msexpand(dir(), packed);
        ASSERT_TRUE(by_tool);
        EXPECT_TRUE(*by_tool == input);
      }
    }
  }
}

// A hand-made stream whose copies reach into the initial spaces, overlap their own
// output across the point where the window first wraps, and go a full window back
// (source slot equal to the write slot).
TEST_F(Peers, AllThreeAgreeOnCopiesFromTheFillAndAFullWindowBack) {
  LzssWriter w;
  Bytes expected = {'a', 'b'};
  w.literals(expected);
  // Slots 4070..4079 still hold the fill; slot 4080 + j holds output byte j.
  w.copy(4070, 18);
  for (unsigned k = 0; k < 18; ++k) {
    unsigned slot = 4070 + k;
    expected.push_back(slot < 4080 ? ' ' : expected[slot - 4080]);
  }
  Bytes filler = make_input(Corpus::Random, 4096 - expected.size(), 5);
  w.literals(filler);
  expected.insert(expected.end(), filler.begin(), filler.end());
  ASSERT_EQ(expected.size(), 4096u);
  // Output byte 4096 goes to slot (4080 + 4096) mod 4096 = 4080 again.
  w.copy(4080, 18);
  for (unsigned k = 0; k < 18; ++k) expected.push_back(expected[expected.size() - 4096]);
  Bytes file = szdd_file(uint32_t(expected.size()), w.bytes());

  Bytes ours;
  ASSERT_EQ(szdd::decode(file, ours), szdd::Status::Ok);
  EXPECT_EQ(ours, expected);
  auto by_lib = run_libmspack(dir(), file);
  ASSERT_TRUE(by_lib);
  EXPECT_EQ(*by_lib, expected);
  if (!peer_path(Peer::Msexpand).empty()) {
    auto by_tool = run_msexpand(dir(), file);
    ASSERT_TRUE(by_tool);
    EXPECT_EQ(*by_tool, expected);
  }
}

}  // namespace
