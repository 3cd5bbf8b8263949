/*
 * Checks how the stub makes its working folder and composes the paths of the files that go into
 * it. The tests rest on shared state: CreateWorkingFolder leaves its result in
 * g_extractor.workingFolder, and the installed payload's entries are read from
 * g_extractor.fileTable. BuildEntryPath needs both, so the path tests install a payload and create
 * the folder first, except where the refusal without a folder is what gets tested. Both functions
 * return 1 for success and 0 for failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "payload/payload.h"
#include "payload_fixture.h"

namespace fs = std::filesystem;
using fixture::Payload;
using fixture::StubSandbox;

TEST(WorkingFolder, IsAFreshPrivateFolderNamedKvwHexTmpInTheTemporaryDirectory) {
  StubSandbox sandbox;
  ASSERT_EQ(CreateWorkingFolder(), 1);
  ASSERT_NE(g_extractor.workingFolder, nullptr);

  fs::path folder = sandbox.WorkingFolder();
  EXPECT_EQ(folder.parent_path(), sandbox.temp());
  std::string name = folder.filename().string();
  // Three letters, at least one digit and four characters of extension make 8, and the guard keeps
  // the size arithmetic below from wrapping. KVW1A2B.TMP has 11 characters, so 11 - 7 leaves the 4
  // digits 1A2B.
  ASSERT_GE(name.size(), 8u);
  EXPECT_EQ(name.substr(0, 3), "KVW");
  EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
  std::string hex = name.substr(3, name.size() - 7);
  EXPECT_GE(hex.size(), 1u);
  EXPECT_LE(hex.size(), 4u);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;

  struct stat st;
  // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(WorkingFolder, ANameAlreadyTakenFailsWithThePathAbsentAndTheFolderUntouched) {
  StubSandbox sandbox;
  // Take the name of every tick from now until well past the call, however
  // slowly the folders get made on a loaded machine (the name holds the low
  // 16 bits of the tick count, so at most every name there is).
  const DWORD now = GetTickCount();
  DWORD taken_end = now;
  // The signed difference stays right when the tick count wraps. With now at 1000 the first round
  // takes ticks 1000 to 4999; if that lasted 2500 ms, only 1500 ticks are left ahead of the clock,
  // so a second round goes on up to 7499.
  while (static_cast<int32_t>(taken_end - GetTickCount()) < 2000 && taken_end - now <= 0xFFFF) {
    const DWORD until = GetTickCount() + 4000;
    for (; static_cast<int32_t>(until - taken_end) > 0 && taken_end - now <= 0xFFFF; ++taken_end) {
      char name[32];
      snprintf(name, sizeof name, "KVW%X.TMP", (unsigned)(taken_end & 0xFFFF));
      fs::create_directory(sandbox.temp() / name);
    }
  }
  char name[32];
  snprintf(name, sizeof name, "KVW%X.TMP", (unsigned)(now & 0xFFFF));
  std::ofstream(sandbox.temp() / name / "keep.txt") << "mine";
  EXPECT_EQ(CreateWorkingFolder(), 0);
  EXPECT_EQ(g_extractor.workingFolder, nullptr);

  Payload payload;
  // The entry bears the same name as the kept file, so a deletion aimed at that folder would show.
  payload.Add("keep.txt", fixture::bytes_of("x"), 0);
  payload.Install();
  DeleteExtractedFiles();  // nothing named, so nothing inside those folders may go
  EXPECT_TRUE(fs::exists(sandbox.temp() / name / "keep.txt"));
}

TEST(WorkingFolder, ATemporaryDirectoryTooLongForTheNameFailsWithoutCreatingAnything) {
  StubSandbox sandbox;
  // 240 characters leave no room for "KVWxxxx.TMP" inside 260 bytes.
  fs::path deep = sandbox.temp();
  while (deep.string().size() < 250) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  setenv("TMPDIR", deep.c_str(), 1);

  EXPECT_EQ(CreateWorkingFolder(), 0);
  EXPECT_EQ(g_extractor.workingFolder, nullptr);
  EXPECT_TRUE(fs::is_empty(deep));
}

TEST(EntryPath, FinalPathIsTheFolderABackslashAndTheName) {
  StubSandbox sandbox;
  Payload payload;
  payload.Add("Setup.inf", {}, 0).Add("FIFTEEN_CHARS.X", {}, 0);
  payload.Install();
  ASSERT_EQ(CreateWorkingFolder(), 1);

  char buffer[MAX_PATH];
  ASSERT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, 0), buffer, 0), 1);
  EXPECT_EQ(std::string(buffer), std::string(g_extractor.workingFolder) + "\\Setup.inf");
  ASSERT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, 1), buffer, 0), 1);
  EXPECT_EQ(std::string(buffer), std::string(g_extractor.workingFolder) + "\\FIFTEEN_CHARS.X");
}

TEST(EntryPath, RawCopySwitchGivesAKvzNameOnlyForExpandedEntries) {
  StubSandbox sandbox;
  Payload payload;
  payload.Add("PLAIN.TXT", {}, 0).Add("PACKED.EXE", {}, FIE_EXPAND);
  payload.Install();
  ASSERT_EQ(CreateWorkingFolder(), 1);
  std::string folder = g_extractor.workingFolder;

  char buffer[MAX_PATH];
  ASSERT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, 1), buffer, 1), 1);
  std::string raw = buffer;
  // rfind from position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(raw.rfind(folder, 0), 0u) << raw;
  std::string rawName = raw.substr(folder.size() + 1);
  EXPECT_TRUE(raw[folder.size()] == '\\' || raw[folder.size()] == '/') << "one separator";
  EXPECT_EQ(rawName.substr(0, 3), "KVZ");
  EXPECT_EQ(rawName.substr(rawName.size() - 4), ".TMP");
  EXPECT_FALSE(fs::exists(sandbox.WorkingFolder() / rawName)) << "composing must not create";

  // The expand flag alone is not enough: with the switch at 0 the entry keeps its own name.
  ASSERT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, 1), buffer, 0), 1);
  EXPECT_EQ(std::string(buffer), folder + "\\PACKED.EXE");

  for (int rawCopy : {0, 1}) {
    ASSERT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, 0), buffer, rawCopy), 1);
    EXPECT_EQ(std::string(buffer), folder + "\\PLAIN.TXT") << "switch " << rawCopy;
  }
}

TEST(EntryPath, WithoutAWorkingFolderOrWithNullArgumentsNothingIsWritten) {
  StubSandbox sandbox;
  Payload payload;
  payload.Add("A.TXT", {}, 0);
  payload.Install();
  char buffer[MAX_PATH];
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, 0), buffer, 0), 0);
  EXPECT_EQ(buffer[0], 'Z');

  ASSERT_EQ(CreateWorkingFolder(), 1);
  // The folder exists by now, so only the null argument can cause the refusal.
  EXPECT_EQ(BuildEntryPath(nullptr, buffer, 0), 0);
  EXPECT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, 0), nullptr, 0), 0);
  EXPECT_EQ(buffer[0], 'Z');
}

TEST(EntryPath, NamesThatWouldLeaveTheFolderAreNoPath) {
  StubSandbox sandbox;
  const char* unsafe[] = {"", ".", "..", "..\\evil", "a/b", "sub\\x.txt", "/etc/passwd"};
  Payload payload;
  for (const char* name : unsafe) payload.Add(name, {}, 0);
  payload.Install();
  ASSERT_EQ(CreateWorkingFolder(), 1);
  for (DWORD i = 0; i < g_extractor.fileTable->count; ++i) {
    char buffer[MAX_PATH] = "untouched";
    EXPECT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, i), buffer, 0), 0) << unsafe[i];
    EXPECT_STREQ(buffer, "untouched");
  }
}

TEST(EntryPath, APathThatWouldNotFitItsBufferIsNoPath) {
  StubSandbox sandbox;
  // A temporary directory long enough for the folder but not for folder + name.
  fs::path deep = sandbox.temp();
  while (deep.string().size() < 236) deep /= std::string(std::min<size_t>(40, 236 - deep.string().size()), 'd');
  // The loop stops at 236 or 237 characters when it starts from less. A separator and a folder
  // name of 8 to 11 characters bring that to between 245 and 249.
  fs::create_directories(deep);
  setenv("TMPDIR", deep.c_str(), 1);

  Payload payload;
  payload.Add("ABCDEFGHIJKLMNO", {}, 0).Add("A", {}, 0);
  payload.Install();
  ASSERT_EQ(CreateWorkingFolder(), 1) << deep;
  size_t folderLength = strlen(g_extractor.workingFolder);
  ASSERT_GT(folderLength + 1 + 15 + 1, (size_t)MAX_PATH) << "fixture must overflow";

  // BuildEntryPath takes no buffer size, so the extra 64 bytes keep an overrun inside memory the
  // test owns, and the byte at MAX_PATH shows it.
  char buffer[MAX_PATH + 64];
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, 0), buffer, 0), 0);
  EXPECT_EQ(buffer[MAX_PATH], 'Z');
  // With a folder of 245 characters, the one-letter name needs 248 bytes including separator and
  // terminator, which fits in 260.
  if (folderLength + 1 + 1 + 1 <= MAX_PATH) {
    EXPECT_EQ(BuildEntryPath(FileTableEntry(g_extractor.fileTable, 1), buffer, 0), 1);
  }
}
