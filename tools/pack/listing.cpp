/*
 * Renders a payload as terminal text: the caption, the entry count, then one table line per row
 * that read_payload could make out. Problems found in the table are passed on beside the text, so
 * a damaged payload still lists what is readable. Codec, expanded length and ratio come from the
 * entry's own bytes.
 */
#include "listing.h"

#include "text/windows1252.h"

#include "entry_name.h"
#include "file_table.h"
#include "entry_encoder.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace pack {

Listing list_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                     std::span<const uint8_t> title) {
  Listing listing;
  // Without a NUL the whole of `title` is taken as the caption, and the text says so.
  const auto nul = std::find(title.begin(), title.end(), uint8_t{0});
  // Stored as Windows-1252; shown here as UTF-8.
  const std::string caption =
      text::windows1252_to_utf8(std::string_view(reinterpret_cast<const char*>(title.data()), nul - title.begin()));
  listing.text = "Title: " + printable(caption) + (nul == title.end() ? " (no terminating NUL)" : "") + "\n";

  const TableReading table = payload::read_payload(fileinfo, filedata.size(), title);
  listing.problems = table.problems;
  listing.text += "Entries: " + std::to_string(table.count) + "\n";
  if (table.rows.empty()) return listing;

  char line[256];
  std::snprintf(line, sizeof line, "%4s  %-15s %10s %10s  %-18s %10s  %-5s %6s\n", "#", "Name", "Offset", "Size",
                "Flags", "Expanded", "Codec", "Ratio");
  listing.text += line;
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const Row& row = table.rows[i];
    std::string expanded = "-", codec = "-", ratio = "-";
    // Widened to 64 bits before adding: offset 4294967295 plus size 2 would wrap to 1 in 32 bits
    // and seem to lie inside.
    if (uint64_t{row.offset} + row.size <= filedata.size()) {
      const auto bytes = filedata.subspan(row.offset, row.size);
      codec = codec_of(bytes);
      std::optional<uint64_t> length;
      szdd::Header header;
      zstd_entry::Header frame;
      // Both header parsers are tried; when neither accepts the bytes, `length` stays empty and
      // the dashes remain.
      if (szdd::parse_header(bytes, header) == szdd::Status::Ok) length = header.expanded_length;
      // A frame the decoders refuse still shows the length it claims.
      const zstd_entry::Status parsed = zstd_entry::parse_header(bytes, frame);
      if (parsed == zstd_entry::Status::Ok || parsed == zstd_entry::Status::WindowTooLarge ||
          parsed == zstd_entry::Status::Unsupported)
        length = frame.content_size;
      if (length) {
        expanded = std::to_string(*length);
        // Stored size against expanded size, as compressors report it.
        char percent[32];
        // 250 bytes stored for 1000 expanded shows 25.0%; a zero length keeps the dash, since
        // there is nothing to divide by.
        if (*length > 0) std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * row.size / double(*length));
        ratio = *length > 0 ? percent : "-";
      }
    } else {
      expanded = "(outside)";
    }
    std::string name = printable(row.name_text());
    if (!row.name_terminated()) name += " (no NUL)";
    std::snprintf(line, sizeof line, "%4zu  %-15s %10u %10u  %-18s %10s  %-5s %6s\n", i + 1, name.c_str(), row.offset,
                  row.size, flag_names(row.flags).c_str(), expanded.c_str(), codec.c_str(), ratio.c_str());
    listing.text += line;
  }
  return listing;
}

}  // namespace pack
