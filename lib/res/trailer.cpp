// The installer trailer: where the .RES image lies in an installer file and
// the checksum that proves it intact. Layout in FORMAT.md.
#include <cstring>
#include <string>

#include "le_bytes.h"
#include "res/res_image.h"

namespace res {
namespace {

constexpr size_t kVersionAt = 8;
constexpr size_t kCrcAt = 12;
constexpr size_t kOffsetAt = 16;
constexpr size_t kLengthAt = 24;
static_assert(kLengthAt + 8 == kTrailerSize);

bool fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

}  // namespace

bool ends_in_trailer(std::span<const uint8_t> file) {
  return file.size() >= kTrailerSize &&
         std::memcmp(file.data() + file.size() - kTrailerSize, kTrailerMagic, sizeof kTrailerMagic) == 0;
}

std::optional<Located> locate_image(std::span<const uint8_t> file, std::string* error,
                                    uint32_t (*checksum)(std::span<const uint8_t>)) {
  // The trailer is the file's last kTrailerSize bytes; a shorter file has none.
  if (file.size() < kTrailerSize) {
    fail(error, "no installer trailer (file of " + std::to_string(file.size()) + " bytes)");
    return std::nullopt;
  }
  const uint64_t trailer_at = file.size() - kTrailerSize;
  const uint8_t* t = file.data() + trailer_at;
  if (!ends_in_trailer(file)) {
    fail(error, "no installer trailer");
    return std::nullopt;
  }
  const uint32_t version = detail::load_u32(t + kVersionAt);
  if (version != kTrailerVersion) {
    fail(error, "unknown installer trailer version " + std::to_string(version));
    return std::nullopt;
  }
  const uint32_t crc = detail::load_u32(t + kCrcAt);
  const uint64_t offset = detail::load_u64(t + kOffsetAt);
  const uint64_t length = detail::load_u64(t + kLengthAt);
  // Both checks are written so that no sum can wrap: the image has to lie
  // between the file's start and the trailer.
  if (offset > trailer_at) {
    fail(error, "image offset " + std::to_string(offset) + " lies past the end of the file");
    return std::nullopt;
  }
  if (length > trailer_at - offset) {
    fail(error, "image of " + std::to_string(length) + " bytes at offset " + std::to_string(offset) +
                    " runs past the end of the file");
    return std::nullopt;
  }
  // The image ends where the trailer begins; bytes between the two belong to
  // nothing and mean the file was altered after binding.
  if (offset + length != trailer_at) {
    fail(error, "image does not end at the trailer (" + std::to_string(trailer_at - offset - length) + " stray bytes)");
    return std::nullopt;
  }
  Located located;
  located.image_offset = offset;
  located.image = file.subspan(offset, length);
  if ((checksum ? checksum(located.image) : crc32(located.image)) != crc) {
    fail(error, "checksum mismatch: image corrupted");
    return std::nullopt;
  }
  std::string why;
  std::optional<Image> image = Image::parse(located.image, &why);
  if (!image) {
    fail(error, "image does not parse: " + why);
    return std::nullopt;
  }
  located.parsed = std::move(*image);
  return located;
}

std::vector<uint8_t> make_trailer(uint64_t image_offset, std::span<const uint8_t> image) {
  return make_trailer(image_offset, image.size(), crc32(image));
}

std::vector<uint8_t> make_trailer(uint64_t image_offset, uint64_t image_length, uint32_t image_crc) {
  std::vector<uint8_t> out(kTrailerMagic, kTrailerMagic + sizeof kTrailerMagic);
  detail::append_u32(out, kTrailerVersion);
  detail::append_u32(out, image_crc);
  detail::append_u64(out, image_offset);
  detail::append_u64(out, image_length);
  return out;
}

}  // namespace res
