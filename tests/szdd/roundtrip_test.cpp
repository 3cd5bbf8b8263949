// Encode then decode over sizes that cross the window's wrap (16 bytes in), one
// window, and 32 KiB, on several kinds of data.
#include <gtest/gtest.h>

#include <tuple>

#include "szdd/szdd.h"
#include "szdd_test_support.h"

namespace {

using namespace szdd_test;

constexpr size_t kSizes[] = {0, 1, 2, 15, 16, 17, 18, 19, 4095, 4096, 4097, 32767, 32768, 32769, 200000};
constexpr Corpus kCorpora[] = {Corpus::Random, Corpus::Text, Corpus::Runs, Corpus::Binary};

class RoundTrip : public ::testing::TestWithParam<std::tuple<Corpus, size_t>> {};

TEST_P(RoundTrip, DecodesToTheInputAndLeavesTheSentinelAlone) {
  auto [corpus, size] = GetParam();
  Bytes input = make_input(corpus, size, uint32_t(size) + 7);
  Bytes file = szdd::encode(input);
  ASSERT_GE(file.size(), szdd::kHeaderSize);

  szdd::Header header;
  ASSERT_EQ(szdd::parse_header(file, header), szdd::Status::Ok);
  EXPECT_EQ(header.expanded_length, size);

  // Exactly sized output followed by sentinel bytes that must survive.
  Bytes out(size + 64, 0xA5);
  size_t written = 0;
  ASSERT_EQ(szdd::decode(file, std::span(out.data(), size + 64), &written), szdd::Status::Ok);
  ASSERT_EQ(written, size);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
  for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "byte " << i;

  Bytes vec;
  ASSERT_EQ(szdd::decode(file, vec), szdd::Status::Ok);
  EXPECT_EQ(vec, input);
}

INSTANTIATE_TEST_SUITE_P(SizesAndCorpora, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kCorpora), ::testing::ValuesIn(kSizes)),
                         [](const auto& info) {
                           return std::string(corpus_name(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(RoundTripEdges, EmptyInputIsTheHeaderAlone) {
  Bytes file = szdd::encode({});
  Bytes expected = szdd_file(0, {});
  EXPECT_EQ(file, expected);
}

TEST(RoundTripEdges, HeaderRecordsLastCharAndModeA) {
  Bytes input = make_input(Corpus::Text, 1000);
  Bytes file = szdd::encode(input, {.last_char = 'x'});
  szdd::Header header;
  ASSERT_EQ(szdd::parse_header(file, header), szdd::Status::Ok);
  EXPECT_EQ(header.variant, szdd::Variant::Standard);
  EXPECT_EQ(header.mode, 'A');
  EXPECT_EQ(header.last_char, 'x');
  EXPECT_EQ(header.expanded_length, 1000u);
  EXPECT_EQ(header.size, szdd::kHeaderSize);
}

// Data made of the window's own fill and of repeats a full window back: the copies the
// encoder can take from the initial spaces and at distance 4096 must decode right.
TEST(RoundTripEdges, CopiesFromTheInitialSpacesAndAFullWindowBack) {
  Bytes input(18, ' ');
  Bytes block = make_input(Corpus::Random, 4096 - 18, 3);
  input.insert(input.end(), block.begin(), block.end());
  Bytes again(input.begin(), input.begin() + 4096);
  input.insert(input.end(), again.begin(), again.end());
  input.insert(input.end(), 40, ' ');
  Bytes file = szdd::encode(input);
  Bytes out;
  ASSERT_EQ(szdd::decode(file, out), szdd::Status::Ok);
  EXPECT_EQ(out, input);
}

}  // namespace
