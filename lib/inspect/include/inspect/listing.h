// The human-readable listing of an installer: its machine, its caption, one
// line per entry and, for a tree, a line per path. `quorin-pack list` and an
// installer's own --list print this text.
#pragma once

#include "inspect/installer_view.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace inspect {

struct Listing {
  std::string text;
  std::vector<std::string> problems;  // what made parts of it unreadable
};

// The caption, stored as Windows-1252, as UTF-8 made safe for a terminal.
std::string caption_of(std::span<const uint8_t> title);

// Lists every row that lies within FILEINFO. Names and the caption are
// escaped for the terminal; the codec (szdd, zstd or raw), the expanded
// length and the ratio (stored size to expanded size) are shown for entries
// that lie within FILEDATA, the length and ratio only where a header records it.
Listing list_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                     std::span<const uint8_t> title);

// What the signature block of `file` (a whole installer) says, unchecked:
// "Signature: none", or the key id and the trusted comment, or why the block
// cannot be read.
std::string list_signature(std::span<const uint8_t> file);

// The whole listing: "Architecture: ..." (the stub's), where it runs
// (inspect/elf_needs.h), list_payload's text, the tree (inspect/tree.h's
// list_tree) when the payload carries one, then list_signature's lines.
// A tree that cannot be read is one of the problems.
Listing list_installer(const InstallerView& installer);

// The short account an installer's --info gives, one fact a line: the title,
// the architecture, the entries with their stored and expanded sizes, and
// the tree's summary (product, destination, counts), with where it runs
// after the architecture. A line saying who signed it belongs there too.
Listing describe_installer(const InstallerView& installer);

}  // namespace inspect
