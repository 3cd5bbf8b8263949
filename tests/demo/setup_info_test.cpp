/*
 * Checks the parser of setup information text from three sides: the demo's real file, a table of
 * malformed texts with the exact message each must give, and one small text with a restart and a
 * destination in the home folder. ParseSetupInfo fills a SetupInfo and an error string, both fresh
 * in each case, so no result carries over to the next.
 */
#include "setup_info.h"

#include <gtest/gtest.h>

#include "files.h"
#include "project_dirs.h"

using setup::ParseSetupInfo;
using setup::SetupInfo;

TEST(SetupInfo, TheDemoInformationFileParses) {
  const std::string text = quorin::test::read_text(quorin::test::source_dir() / "demo/payload/SETUP.INF");
  SetupInfo info;
  std::string error;
  ASSERT_TRUE(ParseSetupInfo(text, info, error)) << error;
  EXPECT_EQ(info.title, "Quorin Demo");
  EXPECT_EQ(info.destination, "~/.local");
  EXPECT_FALSE(info.restart);
  // Stops the test on a wrong count, because the checks below index files[0] and files[1].
  ASSERT_EQ(info.files.size(), 7u);
  EXPECT_EQ(info.files[0].source, "QDEMO.EX_");
  EXPECT_EQ(info.files[0].target, "bin/quorin-demo");
  EXPECT_TRUE(info.files[0].executable);
  EXPECT_FALSE(info.files[1].executable);
}

TEST(SetupInfo, MalformedFilesNameTheirFirstProblem) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"[Setup]\nTitle=x\n", "no [Files] to install"},
      {"[Files]\nA = ../etc/passwd\n", "line 2: target must be a relative path: ../etc/passwd"},
      {"[Files]\nA = /abs\n", "line 2: target must be a relative path: /abs"},
      {"[Files]\nA = a//b\n", "line 2: target must be a relative path: a//b"},
      {"[Files]\nsub/A = x\n", "line 2: source must be a plain file name: sub/A"},
      {"[Files]\nA = x, setuid\n", "line 2: unknown file option setuid"},
      {"[Setup]\nRestart=maybe\n", "line 2: Restart must be yes or no"},
      {"A = b\n", "line 1: entry outside any section"},
      {"[Oops]\n", "line 1: unknown section [Oops]"},
      {"[Files\n", "line 1: unterminated section header"},
      {"[Files]\njust text\n", "line 2: expected key = value"},
  };
  for (const Case& c : cases) {
    SetupInfo info;
    std::string error;
    EXPECT_FALSE(ParseSetupInfo(c.text, info, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(SetupInfo, RestartAndHomeExpansion) {
  SetupInfo info;
  std::string error;
  ASSERT_TRUE(ParseSetupInfo("; c\n[Setup]\nRestart = yes\nDestination=~/apps\n[Files]\nA=b\n", info, error));
  EXPECT_TRUE(info.restart);
  setenv("HOME", "/home/someone", 1);
  // Parsing keeps the "~" as written; ExpandHome replaces it with HOME, which is set here only
  // after the parse.
  EXPECT_EQ(setup::ExpandHome(info.destination), "/home/someone/apps");
  EXPECT_EQ(setup::ExpandHome("/opt/x"), "/opt/x");
  // Only the user's own "~" is expanded; "~other" comes back unchanged.
  EXPECT_EQ(setup::ExpandHome("~other"), "~other");
}
