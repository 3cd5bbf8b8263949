// Seeded random damage to valid SZDD files: bits flipped, spans overwritten with
// noise, the file cut or lengthened, the header's length changed, and sources that
// are noise from the first byte after the header. Whatever the damage, the decoder
// writes nothing past the header's length, refuses a buffer one byte short without
// writing, reports Ok only for exactly the header's length, and agrees byte for byte
// and status for status with the streaming decoder and the vector form.
// A failure names its seed; the same seed gives the same file again.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "szdd/szdd.h"
#include "szdd_test_support.h"

namespace {

using namespace szdd_test;
using szdd::Status;

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kSentinels = 64;

// One damaged file from `seed`: a valid encoding of a corpus input, then one to
// three kinds of damage.
Bytes damaged_file(uint32_t seed) {
  std::mt19937 rng(seed);
  const Corpus corpora[] = {Corpus::Random, Corpus::Text, Corpus::Runs, Corpus::Binary};
  const size_t sizes[] = {0, 1, 17, 300, 4095, 4097, 20000};
  Bytes file = szdd::encode(make_input(corpora[rng() % 4], sizes[rng() % std::size(sizes)], seed));
  const unsigned damages = 1 + rng() % 3;
  for (unsigned d = 0; d < damages; ++d) {
    const size_t body = file.size() - szdd::kHeaderSize;
    switch (rng() % 5) {
      case 0:  // flipped bits in the body
        for (unsigned i = 0, n = 1 + rng() % 8; i < n && body > 0; ++i)
          file[szdd::kHeaderSize + rng() % body] ^= uint8_t(1u << (rng() % 8));
        break;
      case 1:  // a span of noise over the body
        if (body > 0) {
          const size_t at = szdd::kHeaderSize + rng() % body;
          const size_t len = std::min<size_t>(file.size() - at, 1 + rng() % 64);
          for (size_t i = 0; i < len; ++i) file[at + i] = uint8_t(rng());
        }
        break;
      case 2:  // cut anywhere after the header
        file.resize(szdd::kHeaderSize + (body > 0 ? rng() % body : 0));
        break;
      case 3:  // noise appended
        for (unsigned i = 0, n = 1 + rng() % 40; i < n; ++i) file.push_back(uint8_t(rng()));
        break;
      case 4: {  // another length in the header, near the true one or anywhere
        const uint32_t length = rng() % 2 ? uint32_t(rng()) % 50000 : uint32_t(rng() % 8);
        for (int i = 0; i < 4; ++i) file[10 + i] = uint8_t(length >> (8 * i));
        break;
      }
    }
  }
  return file;
}

// A valid header followed by nothing but noise.
Bytes noisy_source(uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes file = szdd::encode(Bytes{});
  const uint32_t length = rng() % 30000;
  for (int i = 0; i < 4; ++i) file[10 + i] = uint8_t(length >> (8 * i));
  for (size_t i = 0, n = rng() % 20000; i < n; ++i) file.push_back(uint8_t(rng()));
  return file;
}

struct Decoded {
  Status status;
  Bytes out;  // what the decoder produced, as far as it got
};

// The span form into a buffer of exactly the header's length, sentinels after it.
Decoded decode_exact(const Bytes& file, uint32_t length) {
  Bytes buffer(size_t{length} + kSentinels, kSentinel);
  size_t written = SIZE_MAX;
  const Status status = szdd::decode(file, std::span(buffer.data(), length), &written);
  EXPECT_LE(written, length);
  for (size_t i = length; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kSentinel) << "written past the length at " << i;
    if (buffer[i] != kSentinel) break;
  }
  if (status == Status::Ok) {
    EXPECT_EQ(written, length) << "Ok with fewer bytes than the header says";
  }
  buffer.resize(std::min<size_t>(written, length));
  return {status, buffer};
}

// The streaming form, from and to memory files.
Decoded decode_streamed(const Bytes& file) {
  const int in = memfd_create("szdd-in", MFD_CLOEXEC);
  const int out = memfd_create("szdd-out", MFD_CLOEXEC);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  EXPECT_EQ(write(in, file.data(), file.size()), static_cast<ssize_t>(file.size()));
  lseek(in, 0, SEEK_SET);
  uint64_t written = 0;
  const Status status = szdd::decode_fd(in, out, &written);
  Bytes produced(written);
  EXPECT_EQ(pread(out, produced.data(), produced.size(), 0), static_cast<ssize_t>(produced.size()));
  close(in);
  close(out);
  return {status, produced};
}

void check(const Bytes& file) {
  szdd::Header header;
  ASSERT_EQ(szdd::parse_header(file, header), Status::Ok);
  const uint32_t length = header.expanded_length;

  const Decoded exact = decode_exact(file, length);
  EXPECT_TRUE(exact.status == Status::Ok || exact.status == Status::Truncated || exact.status == Status::SizeMismatch)
      << szdd::status_text(exact.status);

  if (length > 0) {
    Bytes short_buffer(size_t{length} - 1 + kSentinels, kSentinel);
    size_t written = SIZE_MAX;
    EXPECT_EQ(szdd::decode(file, std::span(short_buffer.data(), length - 1), &written), Status::OutputTooSmall);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(short_buffer, Bytes(short_buffer.size(), kSentinel)) << "a refused buffer was written to";
  }

  Bytes vector_out;
  EXPECT_EQ(szdd::decode(file, vector_out), exact.status);
  EXPECT_EQ(vector_out, exact.out) << "the vector form produced other bytes";

  const Decoded streamed = decode_streamed(file);
  EXPECT_EQ(streamed.status, exact.status)
      << szdd::status_text(streamed.status) << " streamed, " << szdd::status_text(exact.status) << " whole";
  EXPECT_EQ(streamed.out, exact.out) << "the two decoders produced other bytes";
}

TEST(DecodeCorruption, DamagedFilesNeverOverrunAndBothDecodersAgree) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    check(damaged_file(seed));
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(DecodeCorruption, NoiseAfterAValidHeaderNeverOverruns) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    check(noisy_source(seed));
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
