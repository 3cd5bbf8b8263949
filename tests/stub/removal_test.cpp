/*
 * Checks that removal deletes what the file table names inside the working folder and nothing
 * else. Most tests extract first, because extraction sets the folder path that removal works from,
 * and then look at what is left in the folder and in the temporary directory around it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "payload/payload.h"
#include "payload_fixture.h"

namespace fs = std::filesystem;
using fixture::bytes_of;
using fixture::ListNames;
using fixture::Payload;
using fixture::StubSandbox;

TEST(Removal, WithoutAWorkingFolderNothingIsTouched) {
  StubSandbox sandbox;
  // The file shares its name with a table row, so it would disappear if removal fell back to the
  // temporary directory when no folder is set.
  std::ofstream(sandbox.temp() / "A.TXT") << "not ours";
  Payload payload;
  payload.Add("A.TXT", bytes_of("a"), 0);
  payload.Install();
  DeleteExtractedFiles();
  EXPECT_TRUE(fs::exists(sandbox.temp() / "A.TXT"));
}

TEST(Removal, DeletesEveryEntryAndTheFolderAndASecondRunChangesNothing) {
  StubSandbox sandbox;
  Payload payload;
  payload.Add("A.TXT", bytes_of("a"), 0).AddExpanded("B.EXE", bytes_of("bbbbbbbbbbbbbbbbbbbbbb"), FIE_SETUP);
  payload.Install();
  ASSERT_EQ(ExtractAllFiles(), 1);
  fs::path folder = sandbox.WorkingFolder();
  DeleteExtractedFiles();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_NE(g_extractor.workingFolder, nullptr) << "the path stays set";
  // The path is still set but the folder is gone, so every delete in this run meets a missing file
  // and has to be harmless.
  DeleteExtractedFiles();
  EXPECT_TRUE(fs::is_empty(sandbox.temp()));
}

TEST(Removal, FilesOfOtherNamesKeepTheFolderButTheEntriesGo) {
  StubSandbox sandbox;
  Payload payload;
  payload.Add("A.TXT", bytes_of("a"), 0).Add("B.TXT", bytes_of("b"), 0);
  payload.Install();
  ASSERT_EQ(ExtractAllFiles(), 1);
  fs::path folder = sandbox.WorkingFolder();
  // Removing a directory fails while it still contains something, so this one unlisted file is
  // enough to keep the folder.
  std::ofstream(folder / "LEFT.BY.SETUP") << "x";
  DeleteExtractedFiles();
  EXPECT_EQ(ListNames(folder), std::vector<std::string>{"LEFT.BY.SETUP"});
}

// Row 3 has no usable path and row 4 was never written. Removal has to pass over both and still
// delete the folder, and ".." must not lead it to the parent directory.
TEST(Removal, AfterAFailureAtEntryKEveryRowIsTriedAndTheFolderGoes) {
  StubSandbox sandbox;
  Payload payload;
  payload.Add("ONE", bytes_of("1"), 0)
      .Add("TWO", bytes_of("2"), 0)
      .Add("..", bytes_of("3"), 0)
      .Add("FOUR", bytes_of("4"), 0);
  payload.Install();
  ASSERT_EQ(ExtractAllFiles(), 0);
  fs::path folder = sandbox.WorkingFolder();
  EXPECT_EQ(ListNames(folder), (std::vector<std::string>{"ONE", "TWO"}));
  DeleteExtractedFiles();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::is_empty(sandbox.temp())) << "nothing outside the folder was touched";
}
