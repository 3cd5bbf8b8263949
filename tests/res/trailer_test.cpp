// The installer trailer and its checksum: every damaged installer is refused
// with a reason, and the reader never looks outside the file.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <unistd.h>

#include "res/res_image.h"
#include "support.h"

namespace {

using res::Entry;
using res::Id;
using res::Image;
using restest::Bytes;
using restest::bytes_of;

Bytes small_image() {
  Image image;
  image.entries().push_back(Entry::make(Id::from_name("FILEINFO"), Id::from_ordinal(105), 2057, bytes_of("table")));
  // The explicit length keeps the NUL at the end of the title as its sixth byte.
  image.entries().push_back(
      Entry::make(Id::from_name("TITLE"), Id::from_ordinal(106), 2057, bytes_of(std::string("Title\0", 6))));
  return image.serialize();
}

// Lays out executable part, image and trailer back to back. The trailer gets the stub's length as
// the image offset and is made from the image as given, so tests that need damage do it to the
// result.
Bytes installer(const Bytes& stub, const Bytes& image) {
  Bytes out = stub;
  out.insert(out.end(), image.begin(), image.end());
  const Bytes trailer = res::make_trailer(stub.size(), image);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// Overwrites eight bytes in place, lowest byte first, as the trailer stores its numbers. The
// vector must already reach at + 8, because the index isn't checked.
void store_u64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void store_u32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The literal is split after the escape because a hex escape takes as many hex digits as follow,
// and the E of ELF is one.
const Bytes kStub = bytes_of(
    "\x7f"
    "ELF stand-in for the executable part");

TEST(Trailer, LocatesTheImageBehindTheExecutable) {
  const Bytes image = small_image();
  const Bytes file = installer(kStub, image);
  ASSERT_EQ(file.size(), kStub.size() + image.size() + res::kTrailerSize);
  std::string why;
  auto located = res::locate_image(file, &why);
  ASSERT_TRUE(located) << why;
  EXPECT_EQ(located->image_offset, kStub.size());
  // The located image is a view into the file and not a copy, so file must outlive located.
  EXPECT_EQ(located->image.data(), file.data() + kStub.size());
  EXPECT_EQ(Bytes(located->image.begin(), located->image.end()), image);
  const Entry* title = located->parsed.find(Id::from_name("title"), Id::from_ordinal(106));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(title->data.begin(), title->data.end()), std::string("Title\0", 6));
  EXPECT_GE(title->data.data(), file.data());
  EXPECT_LE(title->data.data() + title->data.size(), file.data() + file.size());
}

TEST(Trailer, WorksWithNoExecutablePartAtAll) {
  // The installer is a temporary that is gone after this statement, so only the offset, a plain
  // number, may be read from the result.
  auto located = res::locate_image(installer({}, small_image()), nullptr);
  ASSERT_TRUE(located);
  EXPECT_EQ(located->image_offset, 0u);
}

// The fields have fixed places: magic at 0, version at 8, checksum at 12, offset at 16 and length
// at 24, with the low byte of each number first.
TEST(Trailer, HasTheDocumentedLayout) {
  const Bytes image = small_image();
  const Bytes t = res::make_trailer(0x0102030405060708ull, image);
  ASSERT_EQ(t.size(), 32u);
  EXPECT_EQ(Bytes(t.begin(), t.begin() + 8), (Bytes{'Q', 'R', 'N', 'S', 'F', 'X', 0, 1}));
  EXPECT_EQ(Bytes(t.begin() + 8, t.begin() + 12), (Bytes{1, 0, 0, 0}));
  const uint32_t crc = res::crc32(image);
  EXPECT_EQ(Bytes(t.begin() + 12, t.begin() + 16),
            (Bytes{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)}));
  EXPECT_EQ(Bytes(t.begin() + 16, t.begin() + 24), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
  Bytes length(8, 0);
  store_u64(length, 0, image.size());
  EXPECT_EQ(Bytes(t.begin() + 24, t.end()), length);
}

TEST(Trailer, EveryCutOfAnInstallerIsRefused) {
  const Bytes file = installer(kStub, small_image());
  for (size_t cut = 0; cut < file.size(); ++cut) {
    const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    std::string why;
    EXPECT_FALSE(res::locate_image(prefix, &why)) << "cut " << cut;
    EXPECT_FALSE(why.empty()) << "cut " << cut;
  }
}

TEST(Trailer, EveryFlippedBitOfImageOrTrailerIsRefused) {
  const Bytes file = installer(kStub, small_image());
  // Starts behind the stub, whose bytes the checksum leaves out. A flip in the image changes its
  // CRC, one in the magic, version or checksum fails a comparison, and one in the offset or length
  // breaks the rule that the image ends exactly where the trailer starts.
  for (size_t at = kStub.size(); at < file.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes damaged = file;
      damaged[at] ^= static_cast<uint8_t>(1u << bit);
      std::string why;
      EXPECT_FALSE(res::locate_image(damaged, &why)) << "byte " << at << " bit " << bit;
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(Trailer, TheExecutablePartIsNotCoveredByTheChecksum) {
  Bytes file = installer(kStub, small_image());
  file[1] ^= 0xFF;
  EXPECT_TRUE(res::locate_image(file, nullptr));
}

TEST(Trailer, DamageIsReportedWithItsReason) {
  const Bytes image = small_image();
  const Bytes good = installer(kStub, image);
  // Start of the trailer; the cases reach its fields by adding the field's place to t, such as t +
  // 16 for the offset.
  const size_t t = good.size() - 32;
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;
  };
  auto with = [&](auto&& change) {
    Bytes b = good;
    change(b);
    return b;
  };
  Bytes garbage_image = bytes_of("this is no resource image");
  // The image has to end at t and not just inside the file, so a length one too long already
  // fails. In the wrapping case the stub has 37 bytes, and 37 + (2^64 - 6) comes out as 31 in 64
  // bits, which would look like a small valid end if the two were simply added. An offset equal to
  // t is still inside the file; it is refused once the length counts.
  const Case cases[] = {
      {"empty file", {}, "no installer trailer"},
      {"shorter than a trailer", Bytes(31, 0), "no installer trailer"},
      {"no trailer at all", kStub, "no installer trailer"},
      {"wrong magic", with([&](Bytes& b) { b[t] = 'X'; }), "no installer trailer"},
      {"magic without its version byte", with([&](Bytes& b) { b[t + 7] = 2; }), "no installer trailer"},
      {"unknown version", with([&](Bytes& b) { store_u32(b, t + 8, 2); }), "unknown installer trailer version 2"},
      {"bad checksum", with([&](Bytes& b) { b[t + 12] ^= 1; }), "checksum mismatch: image corrupted"},
      {"image byte changed", with([&](Bytes& b) { b[kStub.size() + 40] ^= 0x20; }), "checksum mismatch"},
      {"offset at the trailer with the old length", with([&](Bytes& b) { store_u64(b, t + 16, t); }),
       "runs past the end of the file"},
      {"offset past the end", with([&](Bytes& b) { store_u64(b, t + 16, good.size() + 1); }),
       "lies past the end of the file"},
      {"largest offset", with([&](Bytes& b) { store_u64(b, t + 16, std::numeric_limits<uint64_t>::max()); }),
       "lies past the end of the file"},
      {"length that wraps with the offset",
       with([&](Bytes& b) { store_u64(b, t + 24, std::numeric_limits<uint64_t>::max() - 5); }),
       "runs past the end of the file"},
      {"length one too long", with([&](Bytes& b) { store_u64(b, t + 24, image.size() + 1); }),
       "runs past the end of the file"},
      {"length one too short", with([&](Bytes& b) { store_u64(b, t + 24, image.size() - 1); }),
       "does not end at the trailer (1 stray bytes)"},
      {"bytes inserted before the trailer",
       [&] {
         Bytes b = installer(kStub, image);
         // Offset, length and checksum still fit the image here; only the gap of four bytes in
         // front of the trailer gives the change away.
         b.insert(b.end() - 32, {0, 0, 0, 0});
         return b;
       }(),
       "does not end at the trailer"},
      {"intact checksum over garbage", installer(kStub, garbage_image), "image does not parse"},
      {"intact checksum over nothing", installer(kStub, {}), "image does not parse: empty resource image"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(res::locate_image(c.file, &why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": got \"" << why << "\"";
  }
}

// ---- CRC-32 ------------------------------------------------------------------

TEST(Crc32, KnownValues) {
  EXPECT_EQ(res::crc32({}), 0u);
  EXPECT_EQ(res::crc32(bytes_of("123456789")), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(res::crc32(bytes_of("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(Crc32, ContinuesAcrossEverySplit) {
  Bytes data(100);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t whole = res::crc32(data);
  for (size_t split = 0; split <= data.size(); ++split) {
    std::span<const uint8_t> all(data);
    // The second argument is the CRC of the bytes before. At split 0 that is 0, the CRC of
    // nothing, and at split 100 the empty rest must hand it back unchanged.
    EXPECT_EQ(res::crc32(all.subspan(split), res::crc32(all.first(split))), whole) << split;
  }
}

// Combined from the pieces' own CRCs: at every split, and over runs of whole MiB.
TEST(Crc32, CombinesPiecesChecksummedApart) {
  Bytes data(300);
  std::mt19937 rng(8);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const uint32_t whole = res::crc32(data);
  std::span<const uint8_t> all(data);
  for (size_t split = 0; split <= data.size(); ++split)
    EXPECT_EQ(res::crc32_combine(res::crc32(all.first(split)), res::crc32(all.subspan(split)), data.size() - split),
              whole)
        << split;
  Bytes zeros(1 << 20, 0);
  uint32_t mib = res::crc32(zeros), run = 0;
  // run starts as the CRC of nothing and grows by one MiB a round, so three rounds must give the
  // CRC of 3 MiB of zeros. The length passed is that of the piece being appended.
  for (int i = 0; i < 3; ++i) run = res::crc32_combine(run, mib, zeros.size());
  EXPECT_EQ(run, res::crc32(Bytes(3 << 20, 0)));
}

// gzip stores the CRC-32 of its input in its last eight bytes.
TEST(Crc32, AgreesWithGzip) {
  const char* gzip = "/bin/gzip";
  if (access(gzip, X_OK) != 0) GTEST_SKIP() << "no gzip";
  restest::TempDir dir;
  Bytes data((1 << 20) + 3);
  std::mt19937 rng(11);
  for (auto& b : data) b = static_cast<uint8_t>(rng() % 7);  // compressible, so the file stays small
  restest::write_bytes(dir / "data", data);
  auto result = restest::run({gzip, "-k", "-n", (dir / "data").string()});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const Bytes gz = restest::read_bytes(dir / "data.gz");
  ASSERT_GE(gz.size(), 8u);
  // The last eight bytes are the CRC and then the input length, low byte first. The top byte is
  // made unsigned before its shift, because a byte promotes to int, where a shift by 24 can reach
  // the sign bit.
  const uint8_t* p = gz.data() + gz.size() - 8;
  const uint32_t expected = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
  EXPECT_EQ(res::crc32(data), expected);
}

}  // namespace

// The fast path folds 16-byte blocks; every length and alignment around its
// edges must give what the bit-at-a-time definition gives.
TEST(Crc32, EveryLengthAndAlignmentAgreesWithTheDefinition) {
  // Works bit by bit from the low end: start with all ones, xor in a byte, shift right eight
  // times, xor the constant whenever a 1 falls out, and complement at the end. For no bytes this
  // gives the complement of all ones, 0.
  auto reference = [](const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  // Leaves room for the largest offset and length together: 15 + 4096 = 4111 of 4160 bytes.
  std::vector<uint8_t> data(4096 + 64);
  uint32_t x = 12345;
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  // Sixteen successive offsets meet every alignment within a 16-byte block, wherever the vector
  // starts.
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 200, 1000, 4096}) {
      std::span<const uint8_t> s(data.data() + offset, n);
      ASSERT_EQ(res::crc32(s), reference(s.data(), n)) << "offset " << offset << " length " << n;
    }
  }
}
