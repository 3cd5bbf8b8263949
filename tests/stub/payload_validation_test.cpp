/*
 * Checks that payload validation accepts well-formed input and refuses tables, entries, names and
 * titles that reach outside their bounds. Valid() supplies a correct two-row payload, a test
 * damages one part of it, and Validate() passes the pieces on with their stated sizes. Nothing is
 * extracted, so neither a sandbox nor g_extractor is involved.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "payload/payload.h"
#include "payload_fixture.h"

using fixture::bytes_of;
using fixture::Payload;

namespace {

struct Sizes {
  std::vector<uint8_t> info;
  DWORD dataSize;
  std::string title;
  // Kept apart from the string so that a case can state a size that leaves out the NUL.
  DWORD titleSize;
};

int Validate(const Sizes& s) {
  return ValidatePayload(reinterpret_cast<const FileInfoTable*>(s.info.data()), (DWORD)s.info.size(), s.dataSize,
                         s.title.data(), s.titleSize);
}

Sizes Valid() {
  Payload p;
  p.Add("A.TXT", bytes_of("aaaa"), 0).Add("B.TXT", bytes_of("bb"), FIE_README);
  std::string title = "Title";
  // The title size counts the terminating NUL, so "Title" has size 6.
  return {p.fileInfo(), (DWORD)p.fileData().size(), title, (DWORD)title.size() + 1};
}

}  // namespace

TEST(PayloadValidation, AWellFormedPayloadPasses) {
  EXPECT_EQ(Validate(Valid()), 1);
  Sizes empty = Valid();
  // The four bytes are a row count of zero with no rows after it.
  empty.info = {0, 0, 0, 0};  // no entries: left to the extraction to fail
  EXPECT_EQ(Validate(empty), 1);
  Sizes zero = Valid();
  zero.title = std::string(1, '\0');
  zero.titleSize = 1;  // an empty caption is fine
  EXPECT_EQ(Validate(zero), 1);
}

TEST(PayloadValidation, EveryWayOfReachingPastAResourceIsRefused) {
  struct Case {
    const char* what;
    void (*mutate)(Sizes&);
  };
  const Case cases[] = {
      {"table shorter than its count", [](Sizes& s) { s.info.resize(3); }},
      {"last row cut short", [](Sizes& s) { s.info.pop_back(); }},
      {"count claims more rows", [](Sizes& s) { s.info[0] = 3; }},
      {"count near 2^32 (size wraps in 32 bits)",
       [](Sizes& s) {
         // The bytes form the count 0x24924925. Times 28 bytes per row that is 17179869196, which
         // wraps to 12 in 32 bits; with the 4-byte count it would look like 16 bytes and seem to
         // fit the 60-byte table.
         s.info[0] = 0x25;
         s.info[1] = 0x49;
         s.info[2] = 0x92;
         s.info[3] = 0x24;
       }},
      {"entry past the end of the data", [](Sizes& s) { s.dataSize = 5; }},
      {"offset + size wraps in 32 bits",
       [](Sizes& s) {
         // Skips the 4-byte count and the first 28-byte row. Inside a row the name takes 16 bytes,
         // followed by the offset at 16 and the size at 20.
         uint8_t* row = s.info.data() + 4 + 28;  // second row
         uint32_t offset = 0xFFFFFFF0u, size = 0x20;
         std::memcpy(row + 16, &offset, 4);
         std::memcpy(row + 20, &size, 4);
       }},
      {"name without NUL inside 16 bytes", [](Sizes& s) { std::memset(s.info.data() + 4, 'N', 16); }},
      {"title without NUL", [](Sizes& s) { s.titleSize = (DWORD)s.title.size(); }},
  };
  for (const Case& c : cases) {
    Sizes s = Valid();
    c.mutate(s);
    EXPECT_EQ(Validate(s), 0) << c.what;
  }
}

// Separators are refused anywhere in a name, while dots are refused only when the whole name is
// "." or "..". So "..." and "A..B" pass as ordinary names.
TEST(PayloadValidation, OnlyPlainFileNamesPass) {
  struct Case {
    const char* name;
    int valid;
  };
  const Case cases[] = {
      {"", 0},     {".", 0},     {"..", 0},   {"/", 0},   {"\\", 0},      {"A/B", 0},
      {"A\\B", 0}, {"..\\X", 0}, {"/etc", 0}, {"...", 1}, {".HIDDEN", 1}, {"A..B", 1},
  };
  for (const Case& c : cases) {
    Payload p;
    // The name under test is in the second row, so checking the first row alone would not be
    // enough.
    p.Add("A.TXT", bytes_of("aaaa"), 0).Add(c.name, bytes_of("bb"), FIE_EXPAND);
    std::string title = "Title";
    Sizes s{p.fileInfo(), (DWORD)p.fileData().size(), title, (DWORD)title.size() + 1};
    EXPECT_EQ(Validate(s), c.valid) << '"' << c.name << '"';
  }
}
