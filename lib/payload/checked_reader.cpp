/*
 * Checks a payload's file table and title against the real sizes of the resources and describes
 * each broken rule in words. read_table decodes the rows that fit, passes their names through
 * name_problem and collects the findings in a Reading instead of stopping at the first;
 * read_payload adds the verdict of title_problem. Text taken from the payload goes through
 * printable before it enters a message where it could hold control bytes.
 */
#include "payload/checked_reader.h"

#include "text/escape.h"

#include "text/windows1252.h"

#include <algorithm>
#include <cstdio>

namespace payload {
namespace {

// Takes an unsigned byte: as a signed char, values from 0x80 up would be negative and count as
// below 0x20.
bool is_control(uint8_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string name_problem(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name.size() > kMaxNameLength)
    return "name '" + printable(name) + "' is longer than " + std::to_string(kMaxNameLength) +
           " characters (the table has room for 15 and a NUL)";
  if (name == "." || name == "..") return "name '" + std::string(name) + "' is not a file name";
  for (char c : name) {
    if (c == '/' || c == '\\') return "name '" + printable(name) + "' contains a path separator";
    // Tested before is_control, which also holds for 0, so that a NUL gets its own message.
    if (c == '\0') return "name '" + printable(name) + "' contains a NUL";
    if (is_control(static_cast<uint8_t>(c))) return "name '" + printable(name) + "' contains a control character";
  }
  return {};
}

std::string title_problem(std::span<const uint8_t> title) {
  // Only the bytes before the first NUL form the caption; what follows it is not examined. A
  // caption of 255 bytes thus needs a resource of at least 256.
  const auto nul = std::find(title.begin(), title.end(), uint8_t{0});
  if (nul == title.end()) return "TITLE has no terminating NUL";
  const size_t length = static_cast<size_t>(nul - title.begin());
  if (length > kMaxTitleLength)
    return "TITLE is " + std::to_string(length) + " bytes long (at most " + std::to_string(kMaxTitleLength) + ")";
  for (size_t i = 0; i < length; ++i) {
    char where[64];
    std::snprintf(where, sizeof where, "byte 0x%02x at position %zu", title[i], i + 1);
    if (is_control(title[i])) return std::string("TITLE holds a control character (") + where + ")";
    if (!text::windows1252_decode(title[i]))
      return std::string("TITLE holds a byte that Windows-1252 leaves unassigned (") + where + ")";
  }
  return {};
}

std::string row_label(size_t index, const Row& row) {
  std::string label = "entry " + std::to_string(index + 1);
  // A name that is empty or lacks its NUL is left out, and the number alone identifies the row.
  if (row.name_terminated() && row.name[0] != '\0') label += " (" + printable(row.name_text()) + ")";
  return label;
}

Reading read_table(std::span<const uint8_t> fileinfo, uint64_t filedata_size) {
  Reading reading;
  if (fileinfo.size() < kCountSize) {
    reading.problems.push_back("FILEINFO is " + std::to_string(fileinfo.size()) +
                               " bytes, too short for the entry count");
    return reading;
  }
  reading.count = get_u32(fileinfo.data());
  // Reading goes on: with a count of 0 the table is still readable, but not ok.
  if (reading.count == 0) reading.problems.push_back("FILEINFO: the entry count is 0");

  // 64-bit so that a hostile count cannot wrap the size the rows need.
  const uint64_t needed = kCountSize + uint64_t{kRowSize} * reading.count;
  // Whole rows only, a partial one at the end is dropped. For a count of 5 in 60 bytes, needed is
  // 4 + 5 * 28 = 144 while present is 56 / 28 = 2, so two rows are decoded and readable stays
  // false.
  const uint64_t present = (fileinfo.size() - kCountSize) / kRowSize;
  if (needed > fileinfo.size())
    reading.problems.push_back("FILEINFO: " + std::to_string(reading.count) + " rows need " + std::to_string(needed) +
                               " bytes but the resource has " + std::to_string(fileinfo.size()) +
                               " (rows past its end)");
  // The smaller number also bounds the reserve below, so memory follows the resource's real size
  // and not the stored count.
  const uint64_t rows = std::min<uint64_t>(reading.count, present);
  reading.rows.reserve(rows);
  for (uint64_t i = 0; i < rows; ++i) {
    const Row row = decode_row(fileinfo.data() + kCountSize + i * kRowSize);
    const std::string label = row_label(i, row);
    if (!row.name_terminated()) {
      reading.problems.push_back(label + ": name has no NUL within its " + std::to_string(kNameField) + " bytes");
    } else if (const std::string why = name_problem(row.name_text()); !why.empty()) {
      reading.problems.push_back(label + ": " + why);
    }
    const uint64_t end = uint64_t{row.offset} + row.size;
    if (end > filedata_size)
      reading.problems.push_back(label + ": offset " + std::to_string(row.offset) + " + size " +
                                 std::to_string(row.size) + " = " + std::to_string(end) +
                                 " is past the end of FILEDATA (" + std::to_string(filedata_size) + " bytes)");
    // Rows with problems are kept as well, so whoever uses rows without asking ok() must test the
    // range itself.
    reading.rows.push_back(row);
  }
  // Bytes after the last announced row are allowed.
  reading.readable = needed <= fileinfo.size();
  return reading;
}

Reading read_payload(std::span<const uint8_t> fileinfo, uint64_t filedata_size, std::span<const uint8_t> title) {
  Reading reading = read_table(fileinfo, filedata_size);
  if (std::string why = title_problem(title); !why.empty()) reading.problems.push_back(why);
  return reading;
}

std::string printable(std::string_view bytes) { return text::escape_for_terminal(bytes); }

}  // namespace payload
