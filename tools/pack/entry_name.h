// What the packer takes from the command line and turns into stored text:
// entry names, the caption and the read-me, which the installer shows as
// Windows-1252.
#pragma once

#include "payload/checked_reader.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pack {

using payload::kMaxTitleLength;
using payload::name_problem;
using payload::printable;

// The compressed-name convention: the last character replaced by '_'
// ("SETUP.INF" -> "SETUP.IN_"); `*replaced` receives the character that the
// SZDD header records. `name` must not be empty.
std::string compressed_name(std::string_view name, uint8_t* replaced);

struct AnsiText {
  bool utf8 = false;    // the input was valid UTF-8 (else `ansi` is empty)
  std::string ansi;     // the text in Windows-1252, when every character has a byte
  std::string problem;  // the first character the code page lacks, and where; "" when none
};

// UTF-8 text in Windows-1252. A leading byte-order mark is dropped. A
// character the code page lacks is named with its code point, itself and
// its line and column ("U+4E2D '中' at line 2, column 5").
AnsiText utf8_to_ansi(std::string_view text);

// The caption stored for `title` (UTF-8 from the command line), or the
// reason there is none: not valid UTF-8, a control character, a character
// Windows-1252 lacks, or more than kMaxTitleLength bytes once converted.
struct Title {
  std::string ansi;
  std::string problem;
};
Title convert_title(std::string_view title);

}  // namespace pack
