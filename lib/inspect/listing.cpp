/*
 * Turns an installer's views into text for a terminal, in a long form (list_installer) and a short
 * one (describe_installer). Both read the payload table, then the tree if there is one, and
 * collect what could not be read in the listing's problems instead of stopping, so a damaged
 * installer still shows its readable parts. Sizes come from entry headers; no entry of the table
 * is expanded to measure it. Text taken from the payload goes through printable before it is
 * shown.
 */
#include "inspect/listing.h"

#include "inspect/elf_needs.h"
#include "inspect/setup_check.h"
#include "inspect/tree.h"
#include "payload/checked_reader.h"
#include "signature/block.h"
#include "signature/minisign.h"
#include "szdd/szdd.h"
#include "text/windows1252.h"
#include "zstd/zstd_entry.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace inspect {
namespace {

using payload::printable;

// Judged by the leading bytes alone, not by the row's flags, so a stored file that happens to be a
// zstd frame is shown as "zstd" too.
const char* codec_of(std::span<const uint8_t> entry) {
  if (szdd::has_signature(entry)) return "szdd";
  if (zstd_entry::has_magic(entry)) return "zstd";
  return "raw";
}

}  // namespace

std::string caption_of(std::span<const uint8_t> title) {
  // The caption ends at the first NUL. Without one, the whole resource is taken and the text says
  // so, so the length below stays within the title either way.
  const auto nul = std::find(title.begin(), title.end(), uint8_t{0});
  const std::string caption =
      text::windows1252_to_utf8(std::string_view(reinterpret_cast<const char*>(title.data()), nul - title.begin()));
  return printable(caption) + (nul == title.end() ? " (no terminating NUL)" : "");
}

namespace {

// The length an entry's header records; a frame the decoders refuse still
// shows the length it claims.
std::optional<uint64_t> expanded_length(std::span<const uint8_t> bytes) {
  szdd::Header header;
  zstd_entry::Header frame;
  if (szdd::parse_header(bytes, header) == szdd::Status::Ok) return header.expanded_length;
  const zstd_entry::Status parsed = zstd_entry::parse_header(bytes, frame);
  // These two refusals come after the header gave its content size, so the length can still be
  // shown; any other status yields no length.
  if (parsed == zstd_entry::Status::Ok || parsed == zstd_entry::Status::WindowTooLarge ||
      parsed == zstd_entry::Status::Unsupported)
    return frame.content_size;
  return std::nullopt;
}

}  // namespace

Listing list_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                     std::span<const uint8_t> title) {
  Listing listing;
  listing.text = "Title: " + caption_of(title) + "\n";

  const payload::Reading table = payload::read_payload(fileinfo, filedata.size(), title);
  listing.problems = table.problems;
  listing.text += "Entries: " + std::to_string(table.count) + "\n";
  // With no readable row the column heading would stand over nothing, so the text ends after the
  // count.
  if (table.rows.empty()) return listing;

  char line[256];
  std::snprintf(line, sizeof line, "%4s  %-15s %10s %10s  %-18s %10s  %-5s %6s\n", "#", "Name", "Offset", "Size",
                "Flags", "Expanded", "Codec", "Ratio");
  listing.text += line;
  for (size_t i = 0; i < table.rows.size(); ++i) {
    const payload::Row& row = table.rows[i];
    std::string expanded = "-", codec = "-", ratio = "-";
    // The range is checked before subspan, which has undefined behaviour past the end. A row that
    // fails is still listed, with "(outside)" for its length and dashes for codec and ratio.
    if (uint64_t{row.offset} + row.size <= filedata.size()) {
      const auto bytes = filedata.subspan(row.offset, row.size);
      codec = codec_of(bytes);
      const std::optional<uint64_t> length = expanded_length(bytes);
      if (length) {
        expanded = std::to_string(*length);
        // Stored size against expanded size, as compressors report it.
        char percent[32];
        // 250 stored bytes that expand to 1000 give "25.0%". An expanded length of 0 would divide
        // by zero, so percent stays unset then and the next line shows "-" without reading it.
        if (*length > 0) std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * row.size / double(*length));
        ratio = *length > 0 ? percent : "-";
      }
    } else {
      expanded = "(outside)";
    }
    std::string name = printable(row.name_text());
    if (!row.name_terminated()) name += " (no NUL)";
    // Rows are numbered from 1 here, while the table is indexed from 0.
    std::snprintf(line, sizeof line, "%4zu  %-15s %10u %10u  %-18s %10s  %-5s %6s\n", i + 1, name.c_str(), row.offset,
                  row.size, payload::flag_names(row.flags).c_str(), expanded.c_str(), codec.c_str(), ratio.c_str());
    listing.text += line;
  }
  return listing;
}

std::string list_signature(std::span<const uint8_t> file) {
  std::string why;
  // A block that cannot be split off is told apart from a file that has none: the first gives a
  // reason, the second is an ordinary unsigned installer.
  const auto split = signature::split_signed(file, &why);
  if (!split) return "Signature: unreadable (signature block: " + why + ")\n";
  if (!split->is_signed) return "Signature: none\n";
  const std::string_view body(reinterpret_cast<const char*>(split->body.data()), split->body.size());
  // This parses the signature's text to show its key id and comment; nothing is compared with the
  // file's contents.
  const auto sig = signature::parse_signature(body, &why);
  if (!sig) return "Signature: unreadable (signature: " + why + ")\n";
  return "Signature: key " + signature::key_id(sig->key_number) + "\nTrusted comment: " +
         printable(sig->trusted_comment) + "\n";
}

Listing list_installer(const InstallerView& installer) {
  const PayloadResources& payload = installer.payload;
  Listing listing = list_payload(payload.fileinfo, payload.filedata, payload.title);
  // Put in front of the finished payload text, so the machine and where it runs come before the
  // title.
  listing.text = "Architecture: " + elf_arch(installer.executable).value_or("unknown") + "\n" +
                 where_it_runs(installer) + listing.text;
  // Three outcomes: a failure becomes a problem, an empty optional means the payload carries no
  // tree and adds nothing, and a tree is listed.
  auto tree = read_tree(payload.fileinfo, payload.filedata);
  if (!tree) listing.problems.push_back(tree.error());
  else if (*tree) listing.text += list_tree(**tree);
  listing.text += list_signature(installer.file);
  return listing;
}

Listing describe_installer(const InstallerView& installer) {
  const PayloadResources& payload = installer.payload;
  Listing listing;
  listing.text = "Title: " + caption_of(payload.title) + "\n";
  listing.text += "Architecture: " + elf_arch(installer.executable).value_or("unknown") + "\n";
  listing.text += where_it_runs(installer);
  const payload::Reading table = payload::read_payload(payload.fileinfo, payload.filedata.size(), payload.title);
  listing.problems = table.problems;
  uint64_t stored = 0, expanded = 0;
  std::string lines;
  for (const payload::Row& row : table.rows) {
    // The stored size stands in for the unpacked one unless the entry is flagged EXPAND, lies
    // within FILEDATA and has a header that gives a length. An unflagged entry is written out as
    // stored, so its size is right even when its content is compressed.
    uint64_t length = row.size;
    if (uint64_t{row.offset} + row.size <= payload.filedata.size() && (row.flags_read() & payload::kFlagExpand))
      length = expanded_length(payload.filedata.subspan(row.offset, row.size)).value_or(row.size);
    stored += row.size;
    expanded += length;
    // An entry of 400 stored bytes whose header records 1000 reads "400 bytes (1000 unpacked)" and
    // adds 400 and 1000 to the totals; equal sizes leave the bracket out.
    lines += "  " + printable(row.name_text()) + ": " + std::to_string(row.size) + " bytes" +
             (length != row.size ? " (" + std::to_string(length) + " unpacked)" : "") + "\n";
  }
  // The entry lines were gathered separately because this summary goes above them and needs the
  // finished totals.
  listing.text += "Entries: " + std::to_string(table.rows.size()) + ", " + std::to_string(stored) + " bytes (" +
                  std::to_string(expanded) + " once unpacked)\n" + lines;
  auto tree = read_tree(payload.fileinfo, payload.filedata);
  if (!tree) {
    listing.problems.push_back(tree.error());
  } else if (*tree) {
    listing.text += "Product: " + printable((*tree)->title) + "\n" + tree_summary(**tree);
  }
  return listing;
}

}  // namespace inspect
