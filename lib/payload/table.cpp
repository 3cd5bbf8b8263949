/*
 * Converts file table rows between Row and their 28-byte little-endian form. append_row writes the
 * name field and then three integers, in the order decode_row reads them back, and encode_table
 * puts the count in front. Decoding takes bare pointers and checks no length, so the caller must
 * have bounded the bytes first.
 */
#include "payload/table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace payload {
namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

bool Row::name_terminated() const { return std::find(name.begin(), name.end(), '\0') != name.end(); }

std::string Row::name_text() const { return std::string(name.begin(), std::find(name.begin(), name.end(), '\0')); }

Row make_row(std::string_view name, uint32_t offset, uint32_t size, uint32_t flags) {
  Row row;
  // The field starts zeroed, so a shorter name leaves its NUL fill behind.
  std::memcpy(row.name.data(), name.data(), std::min(name.size(), kNameField));
  row.offset = offset;
  row.size = size;
  row.flags = flags;
  return row;
}

void append_row(std::vector<uint8_t>& out, const Row& row) {
  out.insert(out.end(), row.name.begin(), row.name.end());
  put_u32(out, row.offset);
  put_u32(out, row.size);
  put_u32(out, row.flags);
}

std::vector<uint8_t> encode_table(std::span<const Row> rows) {
  return encode_table(static_cast<uint32_t>(rows.size()), rows);
}

std::vector<uint8_t> encode_table(uint32_t count, std::span<const Row> rows) {
  std::vector<uint8_t> out;
  // Sized from the rows really present, since `count` may be false.
  out.reserve(kCountSize + kRowSize * rows.size());
  put_u32(out, count);
  for (const Row& row : rows) append_row(out, row);
  return out;
}

uint32_t get_u32(const uint8_t* p) {
  // Widening before the shift keeps a top byte of 0x80 or more out of a signed int's sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Row decode_row(const uint8_t* p) {
  Row row;
  std::memcpy(row.name.data(), p, kNameField);
  row.offset = get_u32(p + kOffsetAt);
  row.size = get_u32(p + kSizeAt);
  row.flags = get_u32(p + kFlagsAt);
  return row;
}

std::string flag_names(uint32_t flags) {
  std::string out;
  const auto add = [&](const std::string& word) { out += (out.empty() ? "" : "|") + word; };
  if (flags & kFlagExpand) add("EXPAND");
  if (flags & kFlagReadme) add("README");
  if (flags & kFlagSetup) add("SETUP");
  // Tests all 32 bits, beyond the byte flags_read() keeps: 0x104 gives "SETUP|0x100".
  if (const uint32_t rest = flags & ~(kFlagExpand | kFlagReadme | kFlagSetup)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", rest);
    add(hex);
  }
  return out.empty() ? "-" : out;
}

}  // namespace payload
