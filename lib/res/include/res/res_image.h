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

// The resource types the stub's image holds under ordinals.
inline constexpr uint16_t kTypeIcon = 3;
inline constexpr uint16_t kTypeDialog = 5;
inline constexpr uint16_t kTypeGroupIcon = 14;

inline constexpr uint16_t kLanguageNeutral = 0;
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

  // The entry's bytes: `owned` when it holds any, else `data`. Copying an
  // entry built in memory keeps this right, where `data` would dangle.
  std::span<const uint8_t> bytes() const { return owned.empty() ? data : std::span<const uint8_t>(owned); }

  // An entry that owns a copy of `contents`.
  static Entry make(Id type, Id name, uint16_t language, std::span<const uint8_t> contents,
                    uint16_t memory_flags = kMemoryFlagsDefault);
};

class Image {
 public:
  // Parses a whole .RES image. On failure returns nullopt and sets `error`.
  // The entries view `bytes`, which must outlive the image. It rejects an
  // empty span, a header or data that runs past the end (the last entry's
  // DWORD padding included), a header size that disagrees with its fields,
  // an unterminated or empty string id, a string id with a character outside
  // Latin-1, and two entries with the same type, name and language. A
  // leading empty entry (type 0, name 0, no data) is skipped.
  static std::optional<Image> parse(std::span<const uint8_t> bytes, std::string* error);

  // Looks up by type and name: the entry in `language` when one is asked for
  // and present, else the language-neutral one, else the first in the image.
  const Entry* find(const Id& type, const Id& name, std::optional<uint16_t> language = std::nullopt) const;

  // Replaces the entry with the same type, name and language, or appends.
  void put(Entry entry);
  // Removes every entry of this type and name, in any language; returns how many.
  size_t remove(const Id& type, const Id& name);

  const std::vector<Entry>& entries() const { return m_entries; }
  std::vector<Entry>& entries() { return m_entries; }

  // Writes the image in the same format, entries in their current order,
  // string ids upper-cased. Throws std::length_error for an entry whose
  // data does not fit the format's 32-bit size and std::invalid_argument
  // for a string id that is empty or holds a NUL.
  std::vector<uint8_t> serialize() const;

 private:
  std::vector<Entry> m_entries;
};

// Pieces of serialize(), for writers that stream an entry's data: the image
// is image_start(), then each entry as serialize_entry() writes it, which is
// entry_header() for its data's size, the data, and zero bytes up to a DWORD
// boundary. Both throw as serialize() does.
std::vector<uint8_t> image_start();
std::vector<uint8_t> serialize_entry(const Entry& entry);
std::vector<uint8_t> entry_header(const Entry& entry, uint64_t data_size);

// ---- installer trailer ------------------------------------------------------
// An installer is: executable bytes, .RES image, trailer. The trailer is the
// file's last kTrailerSize bytes.
inline constexpr size_t kTrailerSize = 32;
inline constexpr uint8_t kTrailerMagic[8] = {'Q', 'R', 'N', 'S', 'F', 'X', 0, 1};
inline constexpr uint32_t kTrailerVersion = 1;

struct Located {
  uint64_t image_offset = 0;  // also the size of the executable part
  std::span<const uint8_t> image;
  Image parsed;  // the image, already parsed; its entries view `image`
};

// Whether `file` ends in an installer trailer (its magic; nothing checked
// further): tells an installer from a program that carries no payload.
bool ends_in_trailer(std::span<const uint8_t> file);

// Finds and checks the trailer of a whole installer file (magic, version,
// bounds, CRC-32) and parses the image. On failure returns nullopt with a
// reason a user can be shown; it never reads outside `file`.
// `checksum` computes the image's CRC-32 in place of crc32(), for a reader
// that folds it its own way (piece by piece, releasing what it has read).
std::optional<Located> locate_image(std::span<const uint8_t> file, std::string* error,
                                    uint32_t (*checksum)(std::span<const uint8_t>) = nullptr);

// The trailer to append after `image`, which starts at `image_offset`.
std::vector<uint8_t> make_trailer(uint64_t image_offset, std::span<const uint8_t> image);
// The same for an image of `image_length` bytes whose CRC-32 is `image_crc`.
std::vector<uint8_t> make_trailer(uint64_t image_offset, uint64_t image_length, uint32_t image_crc);

// CRC-32 (IEEE 802.3, the one of zlib and gzip). Pass the previous result as
// `crc` to continue over a further piece.
uint32_t crc32(std::span<const uint8_t> data, uint32_t crc = 0);

// The CRC-32 of A followed by B, from the CRC-32 of each and B's length: a
// writer may checksum pieces out of order, or patch a field it wrote first.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

}  // namespace res
