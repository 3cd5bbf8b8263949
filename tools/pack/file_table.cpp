/*
 * Converts between the entry table's bytes and its rows: a 32-bit count, then one fixed-size row
 * per entry, with numbers in little-endian order. Encoding writes what it is given and checks
 * nothing. Reading checks the count, the names and the ranges, and collects every problem it meets
 * instead of stopping at the first, so callers must look at `problems` before they use a row's
 * name or range.
 */
#include "file_table.h"

#include "entry_name.h"

#include <algorithm>
#include <cstring>

namespace pack {
namespace {

// Lowest byte first, whatever the host's order: 0x01020304 is stored as 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t get_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Counts entries from 1, and adds the name only if it is terminated and not empty, so a broken
// name field is not quoted in a message.
std::string row_label(size_t index, const Row& row) {
  std::string label = "entry " + std::to_string(index + 1);
  if (row.name_terminated() && row.name[0] != '\0') label += " (" + printable(row.name_text()) + ")";
  return label;
}

}  // namespace

bool Row::name_terminated() const {
  return std::find(name.begin(), name.end(), '\0') != name.end();
}

// Stops at the first NUL, or at the field's end when there is none, so it never reads past the
// field.
std::string Row::name_text() const {
  const auto end = std::find(name.begin(), name.end(), '\0');
  return std::string(name.begin(), end);
}

// A name of kNameField or more characters is cut to the field, which leaves no room for a NUL;
// length and characters are for the caller to check.
Row make_row(std::string_view name, uint32_t offset, uint32_t size, uint32_t flags) {
  Row row;
  std::memcpy(row.name.data(), name.data(), std::min(name.size(), kNameField));
  row.offset = offset;
  row.size = size;
  row.flags = flags;
  return row;
}

std::vector<uint8_t> encode_table(std::span<const Row> rows) {
  return encode_table(static_cast<uint32_t>(rows.size()), rows);
}

// Writes `count` as given, even when it differs from the number of rows.
std::vector<uint8_t> encode_table(uint32_t count, std::span<const Row> rows) {
  std::vector<uint8_t> out;
  out.reserve(kCountSize + kRowSize * rows.size());
  put_u32(out, count);
  for (const Row& row : rows) {
    out.insert(out.end(), row.name.begin(), row.name.end());
    put_u32(out, row.offset);
    put_u32(out, row.size);
    put_u32(out, row.flags);
  }
  return out;
}

std::string flag_names(uint32_t flags) {
  std::string out;
  const auto add = [&](const std::string& word) { out += (out.empty() ? "" : "|") + word; };
  if (flags & FIE_EXPAND) add("EXPAND");
  if (flags & FIE_README) add("README");
  if (flags & FIE_SETUP) add("SETUP");
  // Bits without a name are shown together as one hex number after the known words, so no set bit
  // goes unreported.
  if (const uint32_t rest = flags & ~(FIE_EXPAND | FIE_README | FIE_SETUP)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", rest);
    add(hex);
  }
  return out.empty() ? "-" : out;
}

TableReading read_table(std::span<const uint8_t> fileinfo, uint64_t filedata_size) {
  TableReading reading;
  if (fileinfo.size() < kCountSize) {
    reading.problems.push_back("FILEINFO is " + std::to_string(fileinfo.size()) +
                               " bytes, too short for the entry count");
    return reading;
  }
  reading.count = get_u32(fileinfo.data());
  if (reading.count == 0) reading.problems.push_back("FILEINFO: the entry count is 0");

  // 64-bit so that a hostile count cannot wrap the size the rows need.
  const uint64_t needed = kCountSize + uint64_t{kRowSize} * reading.count;
  // Whole rows that are really there; a partial row at the end is rounded away.
  const uint64_t present = (fileinfo.size() - kCountSize) / kRowSize;
  if (needed > fileinfo.size())
    reading.problems.push_back("FILEINFO: " + std::to_string(reading.count) + " rows need " +
                               std::to_string(needed) + " bytes but the resource has " +
                               std::to_string(fileinfo.size()) + " (rows past its end)");
  // Bounded by the rows present, so a huge count neither reserves memory for itself nor leads the
  // loop past the resource.
  const uint64_t rows = std::min<uint64_t>(reading.count, present);
  reading.rows.reserve(rows);
  for (uint64_t i = 0; i < rows; ++i) {
    const uint8_t* p = fileinfo.data() + kCountSize + i * kRowSize;
    Row row;
    std::memcpy(row.name.data(), p, kNameField);
    row.offset = get_u32(p + 16);
    row.size = get_u32(p + 20);
    row.flags = get_u32(p + 24);
    const std::string label = row_label(i, row);
    if (!row.name_terminated()) {
      reading.problems.push_back(label + ": name has no NUL within its " +
                                 std::to_string(kNameField) + " bytes");
    } else if (const std::string why = name_problem(row.name_text()); !why.empty()) {
      reading.problems.push_back(label + ": " + why);
    }
    // Added in 64 bits: offset 0xFFFFFFFF with size 2 gives 0x100000001, where 32 bits would wrap
    // to 1 and pass the check.
    const uint64_t end = uint64_t{row.offset} + row.size;
    if (end > filedata_size)
      reading.problems.push_back(label + ": offset " + std::to_string(row.offset) + " + size " +
                                 std::to_string(row.size) + " = " + std::to_string(end) +
                                 " is past the end of FILEDATA (" + std::to_string(filedata_size) +
                                 " bytes)");
    // A row with problems is kept too, so that a row's index still matches its place in the table.
    reading.rows.push_back(row);
  }
  // True when all the counted rows fit, even if some of them have problems.
  reading.readable = needed <= fileinfo.size();
  return reading;
}

}  // namespace pack
