// The frame header, read by hand so that every refusal is decided before a
// single byte is decoded or a window allocated.
#include <cstring>

#include "zstd/zstd_entry.h"

namespace zstd_entry {

const char* status_text(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::NotZstd: return "not a zstd frame";
    case Status::NoContentSize: return "the frame does not record its content size";
    case Status::WindowTooLarge: return "the frame asks for a window over 128 MiB";
    case Status::Unsupported: return "the frame needs a dictionary or uses a reserved bit";
    case Status::Corrupt: return "corrupt data or wrong checksum";
    case Status::Truncated: return "the frame ends early";
    case Status::SizeMismatch: return "the content differs from the recorded size, or data follows the frame";
    case Status::ReadError: return "read error";
    case Status::WriteError: return "write error";
  }
  return "unknown status";
}

bool has_magic(std::span<const uint8_t> data) {
  return data.size() >= sizeof kMagic && std::memcmp(data.data(), kMagic, sizeof kMagic) == 0;
}

namespace {

// Goes from the last byte down, so 34 12 gives 0x1234. A size of 0 gives 0, which lets an absent
// dictionary field read as no dictionary.
uint64_t little_endian(const uint8_t* p, size_t size) {
  uint64_t value = 0;
  for (size_t i = size; i-- > 0;) value = value << 8 | p[i];
  return value;
}

}  // namespace

// Works out the header's full length from the descriptor byte before reading any optional field.
// `header` is filled in along the way, so a refusal can leave it partly set.
Status parse_header(std::span<const uint8_t> data, Header& header) {
  if (data.size() < sizeof kMagic) {
    // A prefix of the magic is a frame cut short; anything else is not one.
    return std::memcmp(data.data(), kMagic, data.size()) == 0 && !data.empty() ? Status::Truncated : Status::NotZstd;
  }
  if (!has_magic(data)) return Status::NotZstd;
  if (data.size() < 5) return Status::Truncated;
  const uint8_t descriptor = data[4];
  const unsigned size_flag = descriptor >> 6;
  const bool single_segment = descriptor & 0x20;
  const bool reserved = descriptor & 0x08;
  const unsigned dictionary_flag = descriptor & 0x03;
  header.checksum = descriptor & 0x04;

  static const size_t kDictionaryBytes[] = {0, 1, 2, 4};
  static const size_t kSizeBytes[] = {0, 2, 4, 8};
  const size_t window_bytes = single_segment ? 0 : 1;
  const size_t dictionary_bytes = kDictionaryBytes[dictionary_flag];
  // Size flag 0 has two meanings: a one-byte size for a single segment, otherwise no size field at
  // all.
  const size_t size_bytes = size_flag == 0 && single_segment ? 1 : kSizeBytes[size_flag];
  const size_t total = 5 + window_bytes + dictionary_bytes + size_bytes;
  if (data.size() < total) return Status::Truncated;

  const uint8_t* p = data.data() + 5;
  if (window_bytes) {
    // The low three bits add eighths of the base: 0x59 has exponent 11 and mantissa 1, giving 2
    // MiB + 256 KiB.
    const unsigned exponent = p[0] >> 3, mantissa = p[0] & 7;
    const uint64_t base = uint64_t{1} << (10 + exponent);
    header.window_size = base + base / 8 * mantissa;
    p += 1;
  }
  const uint64_t dictionary = little_endian(p, dictionary_bytes);
  p += dictionary_bytes;
  // Comes before the checks below, so a frame that lacks a size and also needs a dictionary
  // reports NoContentSize.
  if (size_bytes == 0) return Status::NoContentSize;
  // The two-byte form is stored less 256, so 00 00 means 256 and FF FF means 65791.
  header.content_size = little_endian(p, size_bytes) + (size_bytes == 2 ? 256 : 0);
  // A single segment has no window byte; its whole content is the window, so the limit below
  // applies to the content size.
  if (single_segment) header.window_size = header.content_size;

  // A dictionary field that is present but holds 0 is accepted.
  if (reserved || dictionary != 0) return Status::Unsupported;
  if (header.window_size > uint64_t{1} << kWindowLogMax) return Status::WindowTooLarge;
  return Status::Ok;
}

}  // namespace zstd_entry
