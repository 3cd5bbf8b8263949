// The 32-bit .RES image (the format resource compilers write) and the
// installer trailer that binds one to an executable. See FORMAT.md.
//
// Safety: parsing never reads outside the bytes given and never trusts a
// length field; a malformed image is an error with a reason, not a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace res {

// A resource type or name: an ordinal (16-bit) or a string. Strings are held
// as ASCII/Latin-1 bytes of the UTF-16 text and compare case-insensitively.
struct Id {
  bool is_ordinal = true;
  uint16_t ordinal = 0;
  std::string name;

  static Id from_ordinal(uint16_t value);
  static Id from_name(std::string text);
  bool matches(const Id& other) const;  // ordinal equality or case-insensitive name equality
  std::string to_string() const;        // "#105" or "FILEINFO"
};

inline constexpr uint16_t kLanguageEnglishUK = 2057;
inline constexpr uint16_t kMemoryFlagsDefault = 0x1030;

struct Entry {
  Id type;
  Id name;
  uint16_t language = kLanguageEnglishUK;
  uint16_t memory_flags = kMemoryFlagsDefault;
  uint32_t data_version = 0;
  uint32_t version = 0;
  uint32_t characteristics = 0;
  std::span<const uint8_t> data;  // a view into the parsed bytes (or into `owned`)
  std::vector<uint8_t> owned;     // used when an entry is built in memory
};

class Image {
 public:
  // Parses a whole .RES image. On failure returns nullopt and sets `error`.
  static std::optional<Image> parse(std::span<const uint8_t> bytes, std::string* error);

  // Looks up by type and name; prefers `language` when given, else any language.
  const Entry* find(const Id& type, const Id& name, std::optional<uint16_t> language = std::nullopt) const;

  const std::vector<Entry>& entries() const { return m_entries; }
  std::vector<Entry>& entries() { return m_entries; }

  // Writes the image in the same format, entries in their current order.
  std::vector<uint8_t> serialize() const;

 private:
  std::vector<Entry> m_entries;
};

// ---- installer trailer ------------------------------------------------------
// An installer is: executable bytes, .RES image, trailer. The trailer is the
// file's last kTrailerSize bytes.
inline constexpr size_t kTrailerSize = 32;

struct Located {
  uint64_t image_offset = 0;  // also the size of the executable part
  std::span<const uint8_t> image;
};

// Finds and checks the trailer of a whole installer file (magic, version,
// bounds, CRC-32). On failure returns nullopt with a reason.
std::optional<Located> locate_image(std::span<const uint8_t> file, std::string* error);

// The trailer to append after `image`, which starts at `image_offset`.
std::vector<uint8_t> make_trailer(uint64_t image_offset, std::span<const uint8_t> image);

uint32_t crc32(std::span<const uint8_t> data, uint32_t crc = 0);

}  // namespace res
