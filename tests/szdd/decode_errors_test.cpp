// The whole-buffer decoder on damaged, short, over-long and foreign input: every case
// is told apart by its status, and nothing is written past the header's length.
#include <gtest/gtest.h>

#include "szdd/szdd.h"
#include "szdd_test_support.h"

namespace {

using namespace szdd_test;
using szdd::Status;

constexpr uint8_t kSentinel = 0xA5;

// Decodes into a buffer of exactly `length` bytes followed by sentinels, checks the
// sentinels and that the bytes produced are a prefix of `expected`.
Status decode_checked(const Bytes& file, size_t length, const Bytes& expected, size_t* written_out = nullptr) {
  Bytes out(length + 32, kSentinel);
  size_t written = 12345;
  Status st = szdd::decode(file, std::span(out.data(), length), &written);
  EXPECT_LE(written, length);
  for (size_t i = length; i < out.size(); ++i) {
    EXPECT_EQ(out[i], kSentinel) << "sentinel at " << i << " overwritten";
    if (out[i] != kSentinel) break;
  }
  for (size_t i = 0; i < std::min(written, expected.size()); ++i) {
    EXPECT_EQ(out[i], expected[i]) << "byte " << i;
    if (out[i] != expected[i]) break;
  }
  if (written_out) *written_out = written;
  return st;
}

TEST(DecodeErrors, OutputOneByteShortFailsWithoutWriting) {
  for (size_t size : {1, 16, 4097, 40000}) {
    SCOPED_TRACE(size);
    Bytes input = make_input(Corpus::Text, size);
    Bytes file = szdd::encode(input);
    Bytes out(size, kSentinel);
    size_t written = 99;
    EXPECT_EQ(szdd::decode(file, std::span(out.data(), size - 1), &written), Status::OutputTooSmall);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(out, Bytes(size, kSentinel));
  }
}

TEST(DecodeErrors, EveryCutPointIsTruncated) {
  for (Corpus c : {Corpus::Text, Corpus::Runs, Corpus::Binary, Corpus::Random}) {
    SCOPED_TRACE(corpus_name(c));
    Bytes input = make_input(c, 9000, 21);
    Bytes file = szdd::encode(input);
    for (size_t cut = 8; cut < file.size(); ++cut) {
      Bytes part(file.begin(), file.begin() + ptrdiff_t(cut));
      size_t written = 0;
      ASSERT_EQ(decode_checked(part, input.size(), input, &written), Status::Truncated) << "cut " << cut;
      ASSERT_LT(written, input.size());
      Bytes vec;
      ASSERT_EQ(szdd::decode(part, vec), Status::Truncated) << "cut " << cut;
      ASSERT_EQ(vec.size(), written);
    }
  }
}

// A stream that stops inside a copy's pair, or right after a flag byte.
TEST(DecodeErrors, StreamEndingInsideAnItemIsTruncated) {
  LzssWriter w;
  w.literals({'x', 'y', 'z'});
  w.copy(4080, 6);  // "xyzxyz"
  Bytes lzss = w.bytes();
  Bytes one_pair_byte(lzss.begin(), lzss.end() - 1);
  EXPECT_EQ(decode_checked(szdd_file(9, one_pair_byte), 9, Bytes{'x', 'y', 'z'}), Status::Truncated);
  Bytes flag_only = {0x01};
  EXPECT_EQ(decode_checked(szdd_file(1, flag_only), 1, {}), Status::Truncated);
  EXPECT_EQ(decode_checked(szdd_file(5, {}), 5, {}), Status::Truncated);
}

TEST(DecodeErrors, DataPastTheLengthIsSizeMismatchAndOutputStopsAtTheLength) {
  Bytes input = make_input(Corpus::Text, 5000, 4);
  struct Case {
    const char* name;
    Bytes file;
    Bytes expected;  // what comes out: the stream's bytes cut at the length
  };
  std::vector<Case> cases;
  {
    Bytes file = szdd::encode(input);
    file.push_back(0x41);
    cases.push_back({"one byte after the last item", file, input});
  }
  {
    LzssWriter w;
    w.literals({'a', 'b', 'c', 'd'});
    cases.push_back({"a literal more than the length", szdd_file(3, w.bytes()), {'a', 'b', 'c'}});
  }
  {
    LzssWriter w;
    w.literals({'a', 'b'});
    w.copy(4080, 10);  // 12 bytes in all
    cases.push_back({"a copy running past the length", szdd_file(7, w.bytes()), {'a', 'b', 'a', 'b', 'a', 'b', 'a'}});
  }
  // What mscompress writes for an empty file: length 0, one literal.
  cases.push_back({"items behind a zero length", szdd_file(0, {0x01, 0x00}), {}});
  {
    LzssWriter w;
    for (int i = 0; i < 8; ++i) w.literal('q');
    Bytes lzss = w.bytes();
    lzss.push_back(0xFF);  // a flag byte that announces items never given
    cases.push_back({"a dangling flag byte", szdd_file(8, lzss), Bytes(8, 'q')});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t written = 0;
    EXPECT_EQ(decode_checked(c.file, c.expected.size(), c.expected, &written), Status::SizeMismatch);
    EXPECT_EQ(written, c.expected.size());
    Bytes vec;
    EXPECT_EQ(szdd::decode(c.file, vec), Status::SizeMismatch);
    EXPECT_EQ(vec, c.expected);
  }
}

TEST(DecodeErrors, ForeignAndDamagedHeaders) {
  Bytes out(64);
  size_t written = 0;
  struct Case {
    const char* name;
    Bytes file;
    Status expected;
  };
  const Case cases[] = {
      {"empty", {}, Status::NotSzdd},
      {"seven signature bytes", {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27}, Status::NotSzdd},
      {"plain text", Bytes(40, 'x'), Status::NotSzdd},
      {"signature with a wrong byte",
       {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x34, 'A', 0, 0, 0, 0, 0},
       Status::NotSzdd},
      {"header cut after the mode", {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A'}, Status::Truncated},
      {"header cut inside the length", {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', 0, 1, 0}, Status::Truncated},
      {"QBasic header cut", {'S', 'Z', ' ', 0x88, 0xF0, 0x27, 0x33, 0xD1, 1, 0}, Status::Truncated},
      {"mode B", szdd_file(1, {0x01, 'x'}, 'B'), Status::UnsupportedMode},
      {"mode a", szdd_file(1, {0x01, 'x'}, 'a'), Status::UnsupportedMode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(szdd::decode(c.file, out, &written), c.expected);
    EXPECT_EQ(written, 0u);
    Bytes vec;
    EXPECT_EQ(szdd::decode(c.file, vec), c.expected);
    EXPECT_TRUE(vec.empty());
  }
  EXPECT_TRUE(szdd::has_signature(szdd_file(0, {})));
  EXPECT_TRUE(szdd::has_signature(qbasic_file(0, {})));
  EXPECT_FALSE(szdd::has_signature(Bytes(40, 'x')));
}

// A header that claims far more than its data could ever expand to gets no buffer of
// that size: the vector form stops at what the data can give.
TEST(DecodeErrors, ImpossibleLengthIsTruncatedWithoutAllocatingIt) {
  LzssWriter w;
  w.literal('z');
  for (int i = 0; i < 7; ++i) w.copy(4080, 18);
  Bytes file = szdd_file(0xFFFFFFFFu, w.bytes());
  Bytes vec;
  EXPECT_EQ(szdd::decode(file, vec), Status::Truncated);
  EXPECT_EQ(vec, Bytes(1 + 7 * 18, 'z'));
  EXPECT_LT(vec.capacity(), 4096u);
}

// The QBasic variant: same coding, 12-byte header, first output byte at slot 4078. A copy
// from slot 4078 right after one literal repeats that literal there, and would read
// spaces in the standard form.
TEST(DecodeErrors, QBasicVariantStartsAtSlot4078) {
  LzssWriter w;
  w.literal('X');
  w.copy(4078, 5);
  w.literals({'-', 'y'});
  w.copy(4076, 3);  // two fill spaces, then the 'X' at 4078
  Bytes expected = {'X', 'X', 'X', 'X', 'X', 'X', '-', 'y', ' ', ' ', 'X'};
  Bytes file = qbasic_file(uint32_t(expected.size()), w.bytes());

  szdd::Header header;
  ASSERT_EQ(szdd::parse_header(file, header), Status::Ok);
  EXPECT_EQ(header.variant, szdd::Variant::QBasic);
  EXPECT_EQ(header.size, szdd::kQBasicHeaderSize);
  Bytes out;
  ASSERT_EQ(szdd::decode(file, out), Status::Ok);
  EXPECT_EQ(out, expected);

  // The same items under the standard header start two slots later.
  Bytes standard;
  ASSERT_EQ(szdd::decode(szdd_file(uint32_t(expected.size()), w.bytes()), standard), Status::Ok);
  EXPECT_EQ(standard, (Bytes{'X', ' ', ' ', 'X', ' ', ' ', '-', 'y', ' ', ' ', ' '}));
}

class QBasicPeer : public TempDirTest {};

// libmspack reads the variant too: a larger hand-built file decodes the same with both.
TEST_F(QBasicPeer, LibmspackAgrees) {
  Bytes input = make_input(Corpus::Text, 20000, 8);
  // Literals with copies from a fixed distance, placed by hand at the variant's slots.
  LzssWriter w;
  Bytes expected;
  for (size_t i = 0; i < input.size();) {
    if (i >= 300 && i % 5 == 0) {
      unsigned len = 3 + i % 16;
      unsigned slot = unsigned(4078 + i - 300) & 4095;
      w.copy(slot, len);
      for (unsigned k = 0; k < len; ++k) expected.push_back(expected[expected.size() - 300]);
      i += len;
    } else {
      w.literal(input[i]);
      expected.push_back(input[i]);
      ++i;
    }
  }
  Bytes file = qbasic_file(uint32_t(expected.size()), w.bytes());
  Bytes ours;
  ASSERT_EQ(szdd::decode(file, ours), Status::Ok);
  EXPECT_EQ(ours, expected);
  auto theirs = run_libmspack(dir(), file);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(*theirs, expected);
}

}  // namespace
