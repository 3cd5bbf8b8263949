// The checked reader: the one set of checks that a payload must pass, shared
// by everything that writes or verifies one. It never reads outside the
// spans it is given, and computes every end in 64 bits so that a hostile
// count, offset or size cannot wrap.
#pragma once

#include "payload/table.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace payload {

// Why `name` cannot be an entry name, or "" when it can: 1 to 15 bytes, a
// plain file name (not "." or "..", no '/' or '\\'), no NUL or control
// character. The stub joins the name to its folder, so a separator or a dot
// name would reach outside it.
std::string name_problem(std::string_view name);

// Why the stored TITLE resource is not a caption, or "" when it is: a NUL
// within the resource, at most kMaxTitleLength bytes before it, each one a
// Windows-1252 character that is not a control character.
std::string title_problem(std::span<const uint8_t> title);

struct Reading {
  uint32_t count = 0;                 // as stored; 0 when FILEINFO cannot hold it
  std::vector<Row> rows;              // the rows that lie within FILEINFO
  std::vector<std::string> problems;  // every broken invariant, one line each
  bool readable = false;              // every row the count announces lies within FILEINFO

  bool ok() const { return problems.empty(); }
};

// The table against the real resource sizes: the count fits and is at least
// 1, every row lies within FILEINFO, every name is NUL-terminated within its
// field and passes name_problem, every entry lies within FILEDATA.
Reading read_table(std::span<const uint8_t> fileinfo, uint64_t filedata_size);

// read_table, then title_problem on TITLE.
Reading read_payload(std::span<const uint8_t> fileinfo, uint64_t filedata_size, std::span<const uint8_t> title);

// "entry 3 (SETUP.EXE)": how problems name a row (index counted from 0).
std::string row_label(size_t index, const Row& row);

// `bytes` made safe to print on a terminal: control and non-UTF-8 bytes as \xNN.
std::string printable(std::string_view bytes);

}  // namespace payload
