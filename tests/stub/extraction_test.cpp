/*
 * Extracts payloads built in memory and compares the resulting files byte for byte with what went
 * in, for good, odd and damaged entries. A test creates its StubSandbox first, because the
 * constructor clears g_extractor, then fills a Payload and calls Install, which points g_extractor
 * at the payload's buffers. ExtractAllFiles or ExtractEntry then works from that shared state and
 * records the readme and setup rows in it. The Payload has to stay alive for as long as the table
 * or those recorded rows are read.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "payload/payload.h"
#include "child.h"
#include "payload_fixture.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

namespace fs = std::filesystem;
using fixture::bytes_of;
using fixture::ListNames;
using fixture::PatternBytes;
using fixture::Payload;
using fixture::read_bytes;
using fixture::StubSandbox;

// Raw copies are the compressed intermediates of expanded entries and are recognised by their KVZ
// prefix; rfind with position 0 matches at the start of the name only. A folder that does not
// exist gives an empty list and so also counts as having none left.
static bool NoRawCopyLeft(const fs::path& folder) {
  for (auto& name : ListNames(folder))
    if (name.rfind("KVZ", 0) == 0) return false;
  return true;
}

TEST(Extraction, EveryEntryLandsUnderItsNameExpandedWhereFlagged) {
  StubSandbox sandbox;
  auto readme = bytes_of("Read me first.\r\n");
  auto program = PatternBytes(70000, 1);
  // The row for these bytes has flags 0, so the file on disk must equal the compressed form, not
  // the 5000 bytes behind it.
  auto stored = szdd::encode(PatternBytes(5000, 2));  // kept compressed for the setup program
  Payload payload;
  payload.AddExpanded("README.TXT", readme, FIE_README)
      .Add("DATA.DL_", stored, 0)
      .AddExpanded("SETUP.EXE", program, FIE_SETUP);
  payload.Install();

  ASSERT_EQ(ExtractAllFiles(), 1);
  fs::path folder = sandbox.WorkingFolder();
  // ListNames sorts, so the expected names are in byte order and not in table order. Comparing the
  // whole list also proves that no raw copy was left behind.
  EXPECT_EQ(ListNames(folder), (std::vector<std::string>{"DATA.DL_", "README.TXT", "SETUP.EXE"}));
  EXPECT_EQ(read_bytes(folder / "README.TXT"), readme);
  EXPECT_EQ(read_bytes(folder / "DATA.DL_"), stored);
  EXPECT_EQ(read_bytes(folder / "SETUP.EXE"), program);
  // The state keeps pointers into the file table, not copies, so these compare addresses:
  // README.TXT is row 0 and SETUP.EXE row 2.
  EXPECT_EQ(g_extractor.readmeEntry, FileTableEntry(g_extractor.fileTable, 0));
  EXPECT_EQ(g_extractor.setupEntry, FileTableEntry(g_extractor.fileTable, 2));
}

TEST(Extraction, SizesAroundTheWriteChunkAndTheEmptyEntryAreWrittenExactly) {
  StubSandbox sandbox;
  Payload payload;
  // 32767 to 32769 straddle one 32768-byte chunk, 66694 is two chunks plus 1158 bytes, and 98305
  // is three chunks plus one byte. Size 0 must still create a file.
  const size_t sizes[] = {0, 1, 32767, 32768, 32769, 66694, 98305};
  for (size_t i = 0; i < std::size(sizes); ++i)
    payload.Add("F" + std::to_string(sizes[i]), PatternBytes(sizes[i], (uint32_t)i), 0);
  payload.Install();

  ASSERT_EQ(ExtractAllFiles(), 1);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    fs::path file = sandbox.WorkingFolder() / ("F" + std::to_string(sizes[i]));
    // An empty entry has no contents to tell it from a missing file, so existence is checked
    // separately before the bytes are compared.
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(read_bytes(file), PatternBytes(sizes[i], (uint32_t)i)) << sizes[i];
  }
}

// The folder is made before the empty table is noticed. A result of 0 therefore does not mean that
// nothing is on disk, and the caller still has to run DeleteExtractedFiles.
TEST(Extraction, ATableWithoutEntriesFailsAfterTheFolderWasMade) {
  StubSandbox sandbox;
  Payload payload;
  payload.Install();
  EXPECT_EQ(ExtractAllFiles(), 0);
  ASSERT_NE(g_extractor.workingFolder, nullptr);
  EXPECT_TRUE(fs::is_directory(sandbox.WorkingFolder()));
  DeleteExtractedFiles();
  EXPECT_FALSE(fs::exists(sandbox.WorkingFolder()));
}

// Rows 0 and 1 write to the same path, so the second replaces the first. The readme flag is on
// rows 0 and 1 and ends at row 1; the setup flag is on rows 1 and 2 and ends at row 2. Both
// records are simply overwritten as extraction moves down the table.
TEST(Extraction, LaterRowsWinForDuplicateNamesAndRepeatedFlags) {
  StubSandbox sandbox;
  Payload payload;
  payload.AddExpanded("SAME.TXT", bytes_of("first"), FIE_README)
      .AddExpanded("SAME.TXT", bytes_of("second"), FIE_README | FIE_SETUP)
      .Add("OTHER.TXT", bytes_of("plain"), FIE_SETUP)
      .Add("BOTH.TXT", bytes_of("both"), 0);
  payload.Install();

  ASSERT_EQ(ExtractAllFiles(), 1);
  EXPECT_EQ(read_bytes(sandbox.WorkingFolder() / "SAME.TXT"), bytes_of("second"));
  EXPECT_EQ(g_extractor.readmeEntry, FileTableEntry(g_extractor.fileTable, 1));
  EXPECT_EQ(g_extractor.setupEntry, FileTableEntry(g_extractor.fileTable, 2));
  EXPECT_TRUE(NoRawCopyLeft(sandbox.WorkingFolder()));
}

TEST(Extraction, FlagBitsWithoutMeaningChangeNothing) {
  StubSandbox sandbox;
  Payload payload;
  payload.Add("RAW.BIN", bytes_of("raw"), 0x108)
      .Add("HIGH.BIN", bytes_of("high"), 0xFFFFFF00u)
      .AddExpanded("PACKED.BIN", bytes_of("expanded text"), 0x100 | 0x08);
  payload.Install();
  ASSERT_EQ(ExtractAllFiles(), 1);
  EXPECT_EQ(read_bytes(sandbox.WorkingFolder() / "RAW.BIN"), bytes_of("raw"));
  EXPECT_EQ(read_bytes(sandbox.WorkingFolder() / "HIGH.BIN"), bytes_of("high"));
  EXPECT_EQ(read_bytes(sandbox.WorkingFolder() / "PACKED.BIN"), bytes_of("expanded text"));
  EXPECT_EQ(g_extractor.readmeEntry, nullptr);
  EXPECT_EQ(g_extractor.setupEntry, nullptr);
}

TEST(Extraction, EntriesOutOfOrderWithGapsAndSharedBytesExtractTheSame) {
  StubSandbox sandbox;
  Payload payload;
  payload.AppendData(bytes_of("gap!"));
  uint32_t second = payload.AppendData(bytes_of("SECOND"));
  payload.AppendData(bytes_of("--"));
  uint32_t first = payload.AppendData(bytes_of("FIRST"));
  payload.AddRow("A.TXT", first, 5, 0).AddRow("B.TXT", second, 6, 0).AddRow("C.TXT", second, 3, 0);
  payload.Install();
  ASSERT_EQ(ExtractAllFiles(), 1);
  EXPECT_EQ(read_bytes(sandbox.WorkingFolder() / "A.TXT"), bytes_of("FIRST"));
  EXPECT_EQ(read_bytes(sandbox.WorkingFolder() / "B.TXT"), bytes_of("SECOND"));
  EXPECT_EQ(read_bytes(sandbox.WorkingFolder() / "C.TXT"), bytes_of("SEC"));
}

TEST(Extraction, TwoExpandedEntriesMayShareARawCopyName) {
  StubSandbox sandbox;
  Payload payload;
  // Every entry has its own length, 3000 to 3019 bytes, and its own seed, so expanding another
  // entry's raw copy by mistake would show up in the comparison.
  for (int i = 0; i < 20; ++i) payload.AddExpanded("E" + std::to_string(i), PatternBytes(3000 + i, i));
  payload.Install();
  ASSERT_EQ(ExtractAllFiles(), 1);  // within one millisecond most of these get one name
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(read_bytes(sandbox.WorkingFolder() / ("E" + std::to_string(i))), PatternBytes(3000 + i, i));
  EXPECT_TRUE(NoRawCopyLeft(sandbox.WorkingFolder()));
}

// When entry 3 fails, entries 1 and 2 are complete, entry 3 is as far as it
// got, and entry 4 is never touched; the failing entry is not recorded.
struct FailureCase {
  const char* what;
  const char* name;
  // True stores the compressed program flagged for expansion; false stores the single byte "x" as
  // a plain entry, because those cases fail on the name before the contents matter.
  bool expanded;
  // Has an effect only together with expanded, since a plain entry does not use the compressed
  // bytes.
  bool truncateStream;
  std::vector<std::string> left;  // names in the folder afterwards, besides ONE and TWO
};

class ExtractionFailure : public ::testing::TestWithParam<FailureCase> {};

// Puts the failing entry third of four, so one run shows what happens to the entries before it, to
// the entry itself and to the one after it.
TEST_P(ExtractionFailure, StopsAtTheFailingEntry) {
  const FailureCase& c = GetParam();
  StubSandbox sandbox;
  auto program = PatternBytes(40000, 9);
  auto compressed = szdd::encode(program);
  if (c.truncateStream) compressed.resize(compressed.size() / 2);

  Payload payload;
  // TWO carries the readme flag so that the test can check that a record made before the failure
  // survives it.
  payload.Add("ONE", bytes_of("one"), 0).AddExpanded("TWO", bytes_of("two two two two"), FIE_README);
  if (c.expanded) payload.Add(c.name, compressed, FIE_EXPAND | FIE_SETUP);
  else payload.Add(c.name, bytes_of("x"), FIE_SETUP);
  payload.Add("FOUR", bytes_of("four"), 0);
  payload.Install();

  EXPECT_EQ(ExtractAllFiles(), 0);
  fs::path folder = sandbox.WorkingFolder();
  EXPECT_EQ(read_bytes(folder / "ONE"), bytes_of("one"));
  EXPECT_EQ(read_bytes(folder / "TWO"), bytes_of("two two two two"));
  EXPECT_FALSE(fs::exists(folder / "FOUR"));
  // The failing row is flagged FIE_SETUP, so a null here shows that a row is recorded after its
  // extraction succeeds and not when its flags are read.
  EXPECT_EQ(g_extractor.setupEntry, nullptr);
  EXPECT_EQ(g_extractor.readmeEntry, FileTableEntry(g_extractor.fileTable, 1));

  std::vector<std::string> expected = {"ONE", "TWO"};
  expected.insert(expected.end(), c.left.begin(), c.left.end());
  // Sorting matches the order of ListNames: with THREE left over, the list becomes ONE, THREE,
  // TWO.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListNames(folder), expected) << c.what;
}

// The cases are named by index because their descriptions contain spaces, which GoogleTest does
// not accept in test names.
INSTANTIATE_TEST_SUITE_P(Cases, ExtractionFailure,
                         ::testing::Values(
                             // No path for the name: nothing of this entry.
                             FailureCase{"unsafe name", "..", false, false, {}},
                             FailureCase{"separator in name", "a\\b", false, false, {}},
                             // Expansion of a truncated stream: the raw copy is deleted, the final
                             // file holds what was expanded so far.
                             FailureCase{"truncated SZDD", "THREE", true, true, {"THREE"}}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Extraction, TheTenEntryLayoutExtractsCompletely) {
  StubSandbox sandbox;
  struct Row {
    const char* name;
    size_t size;
    uint32_t flags;
    bool compressed;
  };
  const Row layout[] = {{"README.TXT", 832, FIE_README | FIE_EXPAND, true},
                        {"LICENSE.TX_", 8192, 0, true},
                        {"MANUAL.TX_", 22528, 0, true},
                        {"APP.CN_", 1227, 0, true},
                        {"LIBQUO.SO_", 19456, 0, true},
                        {"QUORAPP.EX_", 121344, 0, true},
                        {"QUORAPP.HL_", 37369, 0, true},
                        {"SETUP.INF", 1132, FIE_EXPAND, true},
                        {"SETUP.EXE", 65536, FIE_SETUP | FIE_EXPAND, true},
                        {"LIBAUX.SO_", 30208, 0, true}};
  Payload payload;
  std::vector<std::vector<uint8_t>> stored;
  for (size_t i = 0; i < std::size(layout); ++i) {
    auto original = PatternBytes(layout[i].size, 100 + (uint32_t)i);
    // Holds what must be on disk afterwards, which is the original for rows flagged FIE_EXPAND and
    // the compressed bytes for the others.
    stored.push_back((layout[i].flags & FIE_EXPAND) ? original : szdd::encode(original));
    // AddExpanded compresses the bytes and sets FIE_EXPAND itself, so it gets the original
    // contents and just the remaining flags.
    if (layout[i].flags & FIE_EXPAND) payload.AddExpanded(layout[i].name, original, layout[i].flags & ~FIE_EXPAND);
    else payload.Add(layout[i].name, stored.back(), layout[i].flags);
  }
  payload.Install();

  ASSERT_EQ(ExtractAllFiles(), 1);
  fs::path folder = sandbox.WorkingFolder();
  EXPECT_EQ(ListNames(folder).size(), std::size(layout));
  for (size_t i = 0; i < std::size(layout); ++i)
    EXPECT_EQ(read_bytes(folder / layout[i].name), stored[i]) << layout[i].name;
  EXPECT_STREQ(g_extractor.readmeEntry->name, "README.TXT");
  EXPECT_STREQ(g_extractor.setupEntry->name, "SETUP.EXE");
}

// A directory standing where a file must go makes the file calls fail at a
// chosen step without any fault injection in the platform.
TEST(Extraction, AnExpandedEntryWhoseTargetCannotBeCreatedLeavesNoRawCopy) {
  StubSandbox sandbox;
  auto original = PatternBytes(9000, 4);
  Payload payload;
  payload.AddExpanded("BLOCKED.EXE", original, FIE_SETUP).Add("PLAIN", bytes_of("p"), FIE_README);
  payload.Install();
  // The folder is made by hand here so that the blocking directories can be put in place before
  // any entry is extracted. ExtractEntry is then called row by row, because ExtractAllFiles would
  // stop at the first failure and never reach PLAIN.
  ASSERT_EQ(CreateWorkingFolder(), 1);
  fs::path folder = sandbox.WorkingFolder();
  fs::create_directory(folder / "BLOCKED.EXE");
  fs::create_directory(folder / "PLAIN");

  // The raw copy was complete, but its expansion had nowhere to go: it is
  // deleted all the same, since removal never sees raw copies.
  EXPECT_EQ(ExtractEntry(FileTableEntry(g_extractor.fileTable, 0)), 0);
  // The list holds just the two planted directories, so neither a KVZ file nor a partial target
  // remains.
  EXPECT_EQ(ListNames(folder), (std::vector<std::string>{"BLOCKED.EXE", "PLAIN"}));
  EXPECT_EQ(g_extractor.setupEntry, nullptr);

  // A plain entry whose file cannot be created leaves nothing of its own.
  EXPECT_EQ(ExtractEntry(FileTableEntry(g_extractor.fileTable, 1)), 0);
  EXPECT_TRUE(fs::is_directory(folder / "PLAIN"));
  EXPECT_EQ(g_extractor.readmeEntry, nullptr);

  // With the blockers gone, removal leaves nothing.
  fs::remove(folder / "BLOCKED.EXE");
  fs::remove(folder / "PLAIN");
  // Neither entry produced a file, so removal has to get past rows with nothing on disk and still
  // take the folder away.
  DeleteExtractedFiles();
  EXPECT_FALSE(fs::exists(folder));
}

// A file size limit makes the second write of an entry come up short: the
// part written so far stays under the entry's path.
TEST(Extraction, AShortWriteFailsTheEntryAndKeepsWhatWasWritten) {
  StubSandbox sandbox;
  // In a child: the file size limit must not reach the rest of the tests.
  const quorin::test::ChildResult child = quorin::test::run_forked([&](int) {
    Payload payload;
    payload.Add("BIG.BIN", PatternBytes(70000, 5), 0).Add("NEXT", bytes_of("n"), 0);
    payload.Install();
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
    // limit comes back short or fails, which is the result the stub has to handle.
    signal(SIGXFSZ, SIG_IGN);
    // 40000 falls inside the second 32768-byte chunk: the first chunk fits whole, and the second
    // gets 7232 bytes before the limit.
    struct rlimit limit = {40000, 40000};
    setrlimit(RLIMIT_FSIZE, &limit);
    int result = ExtractAllFiles();
    // The comparison has to happen in the child. The extraction sets g_extractor.workingFolder in
    // the child's memory, so in the parent WorkingFolder() would still be empty.
    auto kept = read_bytes(sandbox.WorkingFolder() / "BIG.BIN");
    auto expected = PatternBytes(70000, 5);
    expected.resize(40000);
    bool ok = result == 0 && kept == expected && !fs::exists(sandbox.WorkingFolder() / "NEXT");
    return ok ? 0 : 1;
  });
  EXPECT_EQ(child.exit_code(), 0);
}

// zstd entries expand through the same LZ32 calls, next to SZDD ones.
TEST(Extraction, ZstdAndSzddEntriesSideBySideExtractByteForByte) {
  StubSandbox sandbox;
  std::vector<uint8_t> large;
  // Adds 3000 bytes per round up to exactly 9,000,000. The seeds cycle through seven values, so
  // the data repeats over long distances without being one constant block.
  while (large.size() < 9'000'000) {
    auto chunk = PatternBytes(3000, (uint32_t)(large.size() % 7));
    large.insert(large.end(), chunk.begin(), chunk.end());
  }
  const std::vector<uint8_t> contents[] = {{}, {0x7F}, PatternBytes(100000, 4), large};
  Payload payload;
  for (size_t i = 0; i < std::size(contents); ++i) {
    // The same contents are stored in both formats, and both rows carry FIE_EXPAND. The flag does
    // not tell the formats apart, so expansion has to recognise the format from the data.
    payload.Add("Z" + std::to_string(i), zstd_entry::encode(contents[i], {3}), FIE_EXPAND);
    payload.AddExpanded("S" + std::to_string(i), contents[i]);
  }
  auto kept = zstd_entry::encode(PatternBytes(5000, 8));  // not flagged: stays a frame
  payload.Add("KEPT.ZST", kept, 0);
  payload.Install();

  ASSERT_EQ(ExtractAllFiles(), 1);
  fs::path folder = sandbox.WorkingFolder();
  for (size_t i = 0; i < std::size(contents); ++i) {
    EXPECT_EQ(read_bytes(folder / ("Z" + std::to_string(i))), contents[i]) << i;
    EXPECT_EQ(read_bytes(folder / ("S" + std::to_string(i))), contents[i]) << i;
  }
  EXPECT_EQ(read_bytes(folder / "KEPT.ZST"), kept);
  EXPECT_TRUE(NoRawCopyLeft(folder));
}

// A damaged frame fails its entry as a damaged SZDD stream does: the raw copy
// goes, the later entries are never written, and removal leaves nothing.
TEST(Extraction, ADamagedZstdEntryFailsTheExtractionAndRemovalLeavesNothing) {
  // One good frame is the source of all three damaged ones, so each case differs from valid input
  // in a single respect.
  const auto program = PatternBytes(60000, 5);
  const auto good = zstd_entry::encode(program);
  auto cut = good;
  cut.resize(good.size() / 2);
  auto bad_checksum = good;
  // A zstd frame has its optional content checksum at the very end. Flipping one bit there leaves
  // the compressed blocks intact, so decoding runs to the end before the damage can be noticed.
  bad_checksum.back() ^= 0x80;
  auto wrong_size = good;
  // Both frames are valid on their own. What has to be refused is the additional data after the
  // first one.
  wrong_size.insert(wrong_size.end(), good.begin(), good.end());  // a second frame after the first
  struct {
    const char* what;
    std::vector<uint8_t> frame;
  } cases[] = {{"truncated", cut}, {"bad checksum", bad_checksum}, {"two frames", wrong_size}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox per case gives each its own temporary directory and cleared state, so files
    // left by one case cannot affect the emptiness check of the next.
    StubSandbox sandbox;
    Payload payload;
    payload.AddExpanded("ONE", bytes_of("one"))
        .Add("SETUP.EXE", c.frame, FIE_EXPAND | FIE_SETUP)
        .Add("LAST", bytes_of("last"), 0);
    payload.Install();
    EXPECT_EQ(ExtractAllFiles(), 0);
    fs::path folder = sandbox.WorkingFolder();
    EXPECT_TRUE(NoRawCopyLeft(folder));
    EXPECT_FALSE(fs::exists(folder / "LAST"));
    EXPECT_EQ(g_extractor.setupEntry, nullptr);
    // Removal must work after a failed extraction too: ONE is complete, SETUP.EXE may be partly
    // written, and LAST does not exist.
    DeleteExtractedFiles();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(sandbox.temp()));
  }
}
