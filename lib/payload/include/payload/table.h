// The file table's row codec: what a writer needs to lay FILEINFO out, and
// the plain decoding of one row. Checking a table is checked_reader.h's job.
#pragma once

#include "payload/format.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace payload {

struct Row {
  std::array<char, kNameField> name{};  // the raw field
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t flags = 0;

  bool name_terminated() const;
  // The name up to its NUL, or all 16 bytes when the field has none.
  std::string name_text() const;
  uint32_t flags_read() const { return flags & kFlagsRead; }
};

// A row whose name field holds `name` NUL-filled; a name of 16 bytes or more
// is cut to 16 and then has no NUL (how a broken table is made on purpose).
Row make_row(std::string_view name, uint32_t offset, uint32_t size, uint32_t flags);

void append_row(std::vector<uint8_t>& out, const Row& row);
// The table with `rows.size()` as its count.
std::vector<uint8_t> encode_table(std::span<const Row> rows);
// The table with any count, true or not, followed by `rows`.
std::vector<uint8_t> encode_table(uint32_t count, std::span<const Row> rows);

// Row at `bytes` (at least kRowSize of them).
Row decode_row(const uint8_t* bytes);
uint32_t get_u32(const uint8_t* bytes);

// "EXPAND|README", "-" for none, unknown bits as hex ("SETUP|0x100").
std::string flag_names(uint32_t flags);

}  // namespace payload
