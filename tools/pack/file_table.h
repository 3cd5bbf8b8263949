// The payload's file table (FILEINFO): a u32 count and `count` rows of 28
// bytes (name[16], offset, size, flags), little-endian, nothing else. This is
// the one place the packer lays it out and reads it back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

inline constexpr uint32_t FIE_EXPAND = 0x01;
inline constexpr uint32_t FIE_README = 0x02;
inline constexpr uint32_t FIE_SETUP = 0x04;

inline constexpr uint16_t IDR_FILEDATA = 104;
inline constexpr uint16_t IDR_FILEINFO = 105;
inline constexpr uint16_t IDR_TITLE = 106;

inline constexpr size_t kNameField = 16;
inline constexpr size_t kMaxNameLength = kNameField - 1;  // the NUL must fit the field
inline constexpr size_t kRowSize = 28;
inline constexpr size_t kCountSize = 4;

struct Row {
  std::array<char, kNameField> name{};  // the raw field
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t flags = 0;

  bool name_terminated() const;
  // The name up to its NUL, or all 16 bytes when the field has none.
  std::string name_text() const;
};

// A row whose name field holds `name` NUL-filled; a name of 16 bytes or more
// is cut to 16 and then has no NUL (how a broken table is made on purpose).
Row make_row(std::string_view name, uint32_t offset, uint32_t size, uint32_t flags);

// The table with `rows.size()` as its count.
std::vector<uint8_t> encode_table(std::span<const Row> rows);
// The table with any count, true or not, followed by `rows`.
std::vector<uint8_t> encode_table(uint32_t count, std::span<const Row> rows);

// "EXPAND|README", "-" for none, unknown bits as hex ("SETUP|0x100").
std::string flag_names(uint32_t flags);

struct TableReading {
  uint32_t count = 0;                 // as stored; 0 when FILEINFO cannot hold it
  std::vector<Row> rows;              // the rows that lie within FILEINFO
  std::vector<std::string> problems;  // every broken invariant, one line each
  bool readable = false;              // every row the count announces lies within FILEINFO
};

// Reads the table and checks it against the real resource sizes: the count
// fits and is at least 1, every row lies within FILEINFO, every name is
// NUL-terminated within its field, non-empty and a safe plain file name, and
// every entry lies within FILEDATA (computed in 64 bits, so offset + size
// cannot wrap). Never reads outside `fileinfo`.
TableReading read_table(std::span<const uint8_t> fileinfo, uint64_t filedata_size);

}  // namespace pack
