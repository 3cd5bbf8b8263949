// The table layout, name and caption rules, and the stub's ELF extent.
#include "entry_name.h"
#include "file_table.h"
#include "installer.h"
#include "pack_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace pack;
using pack_test::read_bytes;

// Looks for a fragment in any of the messages, so a table may have further problems beside the
// expected one. An empty list gives false.
bool mentions(const std::vector<std::string>& problems, const std::string& text) {
  for (const std::string& problem : problems)
    if (problem.find(text) != std::string::npos) return true;
  return false;
}

// The table is a 4-byte count followed by the rows, so two rows take 60 bytes and the second
// starts at 4 + 28 = 32. A row is a 16-byte name, then offset, size and flags of 4 bytes each:
// flags 0x105 are stored as 5, 1, 0, 0.
TEST(PackFileTable, RowsAreTwentyEightBytesLittleEndianWithNulFilledNames) {
  const Row rows[] = {make_row("README.TXT", 0, 663, 3), make_row("A", 0x01020304, 0xA0B0C0D0, 0x105)};
  const std::vector<uint8_t> table = encode_table(rows);
  ASSERT_EQ(table.size(), 4u + 2 * 28);
  EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.begin() + 4), (std::vector<uint8_t>{2, 0, 0, 0}));
  const std::vector<uint8_t> second(table.begin() + 32, table.end());
  const std::vector<uint8_t> expected = {'A', 0, 0, 0, 0, 0, 0,    0,    0,    0,    0, 0, 0, 0,
                                         0,   0, 4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0, 5, 1, 0, 0};
  EXPECT_EQ(second, expected);

  // The FILEDATA size passed here is exactly where the second entry ends, so the test also fixes
  // that an entry may reach the last byte.
  const TableReading back = read_table(table, 0xA0B0C0D0ull + 0x01020304);
  EXPECT_TRUE(back.problems.empty()) << back.problems.front();
  ASSERT_EQ(back.rows.size(), 2u);
  EXPECT_EQ(back.rows[0].name_text(), "README.TXT");
  EXPECT_EQ(back.rows[1].offset, 0x01020304u);
  EXPECT_EQ(back.rows[1].size, 0xA0B0C0D0u);
  EXPECT_EQ(back.rows[1].flags, 0x105u);
}

// "ABCDEFGHIJK.TXT" is 11 + 4 = 15 characters and leaves one NUL in the 16-byte field; one more
// letter fills it. make_row still builds the overlong row, and it is name_terminated that tells
// the two apart.
TEST(PackFileTable, FifteenCharacterNameIsTheLongestThatKeepsItsNul) {
  const Row fits = make_row("ABCDEFGHIJK.TXT", 0, 0, 0);
  EXPECT_TRUE(fits.name_terminated());
  EXPECT_EQ(fits.name_text(), "ABCDEFGHIJK.TXT");
  const Row full = make_row("ABCDEFGHIJKL.TXT", 0, 0, 0);
  EXPECT_FALSE(full.name_terminated());
}

// One malformed table for read_table, which takes the FILEDATA size and not its bytes, so no case
// needs any data behind its rows.
struct BrokenTable {
  const char* label;
  std::vector<uint8_t> fileinfo;
  uint64_t filedata_size;
  const char* fault;  // what the reading must name
};

// The count is given apart from the rows, so a table can announce more rows than it holds.
std::vector<uint8_t> table_of(uint32_t count, std::vector<Row> rows) { return encode_table(count, rows); }

TEST(PackFileTable, EveryBrokenInvariantIsNamed) {
  // Two cases aim at 32-bit overflow. 0x0924924A rows of 28 bytes plus the 4-byte count come to
  // 2^32 + 28, which would wrap to 28 and seem to fit the 32 bytes present. Offset 0xFFFFFFF0 plus
  // size 0x20 is 4294967312, which would wrap to 16, so the message must show the full sum.
  const BrokenTable cases[] = {
      {"no count at all", {1, 0, 0}, 10, "too short for the entry count"},
      {"count 0", table_of(0, {}), 10, "entry count is 0"},
      {"count larger than the rows", table_of(3, {make_row("A", 0, 1, 0)}), 10, "rows past its end"},
      {"count that would wrap 32-bit row arithmetic", table_of(0x0924924A, {make_row("A", 0, 1, 0)}), 10,
       "rows past its end"},
      {"row cut short",
       [] {
         auto t = table_of(1, {make_row("A", 0, 1, 0)});
         // Drops the last byte of the flags, leaving 31 bytes where one row needs 32.
         t.pop_back();
         return t;
       }(),
       10, "rows past its end"},
      {"entry past FILEDATA", table_of(1, {make_row("A", 5, 6, 0)}), 10, "past the end of FILEDATA"},
      {"offset + size wraps 32 bits", table_of(1, {make_row("A", 0xFFFFFFF0u, 0x20, 0)}), 10,
       "= 4294967312 is past the end"},
      {"name without NUL", table_of(1, {make_row("ABCDEFGHIJKLMNOP", 0, 1, 0)}), 10, "no NUL within its 16 bytes"},
      {"empty name", table_of(1, {make_row("", 0, 1, 0)}), 10, "empty name"},
      {"name climbing out", table_of(1, {make_row("..", 0, 1, 0)}), 10, "not a file name"},
      {"name with a slash", table_of(1, {make_row("../../x", 0, 1, 0)}), 10, "path separator"},
      {"name with a backslash", table_of(1, {make_row("..\\x", 0, 1, 0)}), 10, "path separator"},
      {"name with an escape", table_of(1, {make_row("a\x1b[2J", 0, 1, 0)}), 10, "control character"},
  };
  for (const BrokenTable& c : cases) {
    const TableReading reading = read_table(c.fileinfo, c.filedata_size);
    EXPECT_TRUE(mentions(reading.problems, c.fault))
        << c.label << ": " << (reading.problems.empty() ? "no problem found" : reading.problems.front());
  }
}

TEST(PackFileTable, RowsPastTheResourceAreNeverRead) {
  // Two rows announced, one present: only the present one is returned.
  const auto table = table_of(2, {make_row("A", 0, 1, 0)});
  // The result is marked unreadable yet still carries the row that was present, so callers have to
  // look at readable and not just at whether rows is empty.
  const TableReading reading = read_table(table, 1);
  EXPECT_FALSE(reading.readable);
  EXPECT_EQ(reading.rows.size(), 1u);
}

TEST(PackFileTable, EntriesMayShareBytesLeaveGapsAndBeEmpty) {
  // A covers bytes 4 to 8 and B bytes 0 to 8, so they overlap. C starts at 8, the very end of
  // FILEDATA, which is allowed because its size is 0.
  const auto table = table_of(3, {make_row("A", 4, 4, 0), make_row("B", 0, 8, 0), make_row("C", 8, 0, 0)});
  EXPECT_TRUE(read_table(table, 8).problems.empty());
}

// Zero gives "-" rather than an empty string, and bits without a name follow the named ones in
// hex, so no set bit is dropped from the text.
TEST(PackFlagNames, KnownBitsByNameOthersInHex) {
  EXPECT_EQ(flag_names(0), "-");
  EXPECT_EQ(flag_names(FIE_README | FIE_EXPAND), "EXPAND|README");
  EXPECT_EQ(flag_names(FIE_SETUP | FIE_EXPAND), "EXPAND|SETUP");
  EXPECT_EQ(flag_names(0x100 | FIE_SETUP), "SETUP|0x100");
}

TEST(PackEntryName, RefusesWhatTheTableOrTheFolderCannotHold) {
  const std::pair<const char*, const char*> refused[] = {
      {"", "empty"},
      {"ABCDEFGHIJKL.TXT", "longer than 15"},
      {".", "not a file name"},
      {"..", "not a file name"},
      {"a/b", "path separator"},
      {"/", "path separator"},
      {"a\\b", "path separator"},
      {"tab\tname", "control character"},
      {"del\x7f", "control character"},
  };
  for (const auto& [name, reason] : refused)
    EXPECT_NE(name_problem(name).find(reason), std::string::npos) << "'" << name << "': " << name_problem(name);
  // The length is passed explicitly because a plain literal would end at the NUL and be checked as
  // the valid name "a".
  EXPECT_NE(name_problem(std::string("a\0b", 3)).find("NUL"), std::string::npos);
  // Only the exact names "." and ".." are special, so "..." and a leading dot are accepted. So is
  // a 15-character name, the longest that fits, and UTF-8 beyond ASCII.
  for (const char* name : {"A", "SETUP.INF", "ABCDEFGHIJK.TXT", "...", ".hidden", "x_", "n\xc3\xa4me"})
    EXPECT_EQ(name_problem(name), "") << name;
}

// The last character is replaced whether or not the name has an extension, so "A" becomes just
// "_". A name already ending in "_" stays the same and records "_" itself. The recorded character
// is what the new name no longer shows.
TEST(PackEntryName, CompressedNameReplacesTheLastCharacterAndRecordsIt) {
  const std::tuple<const char*, const char*, char> cases[] = {
      {"SETUP.INF", "SETUP.IN_", 'F'}, {"readme.txt", "readme.tx_", 't'}, {"A", "_", 'A'},
      {"NOEXT", "NOEX_", 'T'},         {"ALREADY_", "ALREADY_", '_'},
  };
  for (const auto& [name, compressed, replaced] : cases) {
    // Starts at 0, which no case expects, so a call that failed to set it would be noticed.
    uint8_t recorded = 0;
    EXPECT_EQ(compressed_name(name, &recorded), compressed);
    EXPECT_EQ(recorded, static_cast<uint8_t>(replaced)) << name;
  }
}

TEST(PackTitle, PlainTextOfAtMost255StoredBytes) {
  const auto problem = [](std::string_view title) { return convert_title(title).problem; };
  EXPECT_EQ(problem("Quorin Demo Self Extractor"), "");
  EXPECT_EQ(problem(""), "");
  EXPECT_EQ(problem(std::string(255, 'x')), "");
  // Titles come in as UTF-8 and are stored with one byte per character: the two bytes c3 a9 become
  // the single byte e9.
  EXPECT_EQ(convert_title("Caf\xc3\xa9 Setup").ansi, "Caf\xe9 Setup");
  // The last four are about encoding: e9 followed by "t" is not valid UTF-8, c2 9b decodes to the
  // control character U+009B, c0 af is an overlong form of "/", and e2 82 lacks its third byte.
  const char* refused[] = {"line\nbreak",       "tab\there",        "bell\a",
                           "\x1b]0;pwned\a",    "latin1 \xe9t\xe9", "c1 \xc2\x9b control",
                           "overlong \xc0\xaf", "cut \xe2\x82"};
  for (const char* title : refused) EXPECT_NE(problem(title), "") << title;
  EXPECT_NE(problem(std::string(256, 'x')).find("256"), std::string::npos);
  // The limit is on what is stored: 200 accented letters are 400 bytes of UTF-8 but 200 stored.
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xc3\xa9";
  EXPECT_EQ(problem(accented), "");
}

// Positions count characters from 1, so what follows the six characters of "Setup " is character
// 7. A decoded character is named by its code point, while a byte that can't be decoded is named
// by its value.
TEST(PackTitle, RefusalNamesTheCharacterAndWhere) {
  EXPECT_NE(convert_title("Setup \xe4\xb8\xad").problem.find("U+4E2D '\xe4\xb8\xad' at character 7"), std::string::npos)
      << convert_title("Setup \xe4\xb8\xad").problem;
  EXPECT_NE(convert_title("a\x1b").problem.find("U+001B"), std::string::npos);
  EXPECT_NE(convert_title("ab\xff").problem.find("byte 0xff at character 3"), std::string::npos);
}

// This checks the stored single-byte form, not the UTF-8 that convert_title takes, so a lone 0xE9
// is fine here. A NUL is required even for an empty title.
TEST(PackTitle, StoredTitleIsCheckedByteByByte) {
  const auto problem = [](std::vector<uint8_t> bytes) { return payload::title_problem(bytes); };
  EXPECT_EQ(problem({'T', 0xE9, 0}), "");
  EXPECT_EQ(problem({0}), "");
  EXPECT_EQ(problem({'T', 0, 0x1B}), "") << "what follows the NUL is not read";
  EXPECT_NE(problem({'T'}).find("no terminating NUL"), std::string::npos);
  EXPECT_NE(problem({'T', 0x1B, 0}).find("control character (byte 0x1b at position 2)"), std::string::npos);
  EXPECT_NE(problem({'T', 0x81, 0}).find("unassigned"), std::string::npos);
  // 256 characters and then the NUL: the limit of 255 does not count the terminator.
  std::vector<uint8_t> long_title(256, 'x');
  long_title.push_back(0);
  EXPECT_NE(problem(long_title).find("256"), std::string::npos);
}

// The backslash is escaped too, so text that literally contains "\x1b" can't be mistaken for an
// escaped control byte. Valid UTF-8 passes unchanged, while a stray byte such as 0xff is written
// in hex.
TEST(PackPrintable, EscapesWhatATerminalWouldObey) {
  EXPECT_EQ(printable("plain.txt"), "plain.txt");
  EXPECT_EQ(printable("a\x1b[2Jb"), "a\\x1b[2Jb");
  EXPECT_EQ(printable("back\\slash"), "back\\x5cslash");
  EXPECT_EQ(printable("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(printable("bad\xff"), "bad\\xff");
}

// The running test program serves as a linked ELF file that is sure to be present on Linux.
TEST(PackElfExtent, ALinkedProgramEndsWhereItsFileEnds) {
  const std::vector<uint8_t> self = read_bytes("/proc/self/exe");
  ASSERT_GT(self.size(), 64u);
  const auto extent = elf_extent(self);
  ASSERT_TRUE(extent);
  EXPECT_EQ(*extent, self.size());

  // Bytes added after the program must not move its extent, since that is what separates a stub
  // from whatever is appended to it.
  std::vector<uint8_t> appended = self;
  appended.insert(appended.end(), 100, 0xAA);
  EXPECT_EQ(elf_extent(appended), extent);
}

TEST(PackElfExtent, NotAnElfOrCutShortIsRecognised) {
  const std::vector<uint8_t> self = read_bytes("/proc/self/exe");
  // Long enough to hold an ELF header but without its magic bytes, so the content is refused and
  // not the length.
  EXPECT_FALSE(elf_extent(std::vector<uint8_t>(200, 'x')));
  // Section headers sit at the end of a linked file: cutting it loses them.
  EXPECT_FALSE(elf_extent(std::span(self).first(self.size() - 1)));
  // 40 bytes keep the magic but end inside the 64-byte header of a 64-bit ELF file.
  EXPECT_FALSE(elf_extent(std::span(self).first(40)));
}

}  // namespace
