// The human-readable listing of a payload: its caption and one line per entry.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pack {

struct Listing {
  std::string text;
  std::vector<std::string> problems;  // what made parts of it unreadable
};

// Lists every row that lies within FILEINFO. Names and the caption are
// escaped for the terminal; the codec (szdd, zstd or raw), the expanded
// length and the ratio (stored size to expanded size) are shown for entries
// that lie within FILEDATA, the length and ratio only where a header records it.
Listing list_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                     std::span<const uint8_t> title);

}  // namespace pack
