/*
 * Checks how setup information text becomes a SetupInfo, and which texts are refused with which
 * exact message. Good input is compared field by field, including a tree that goes through
 * FormatSetupInfo and back through ParseSetupInfo. Bad input comes in tables whose rows pair a
 * text with its one expected error, so rewording a message in the parser means changing it here
 * too. The last test feeds raw and zstd-compressed bytes to ReadStoredSetupInfo to pin the size
 * limit.
 */
#include "setup_info/setup_info.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include "files.h"
#include "project_dirs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using setup::ParseSetupInfo;
using setup::SetupInfo;

TEST(SetupInfo, TheDemoInformationFileParses) {
  const std::string text = quorin::test::read_text(quorin::test::source_dir() / "demo/payload/SETUP.INF");
  SetupInfo info;
  std::string error;
  ASSERT_TRUE(ParseSetupInfo(text, info, error)) << error;
  EXPECT_EQ(info.title, "Quorin Demo");
  // Parsing keeps the ~ as written; turning it into a home directory is left to ExpandHome.
  EXPECT_EQ(info.destination, "~/.local");
  EXPECT_FALSE(info.restart);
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
      {"[Setup]\nTitle=x\n", "nothing to install (no [Files] and no [Tree])"},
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
  // Also covers a comment line starting with a semicolon, and keys written both with and without
  // spaces around the equals sign.
  ASSERT_TRUE(ParseSetupInfo("; c\n[Setup]\nRestart = yes\nDestination=~/apps\n[Files]\nA=b\n", info, error));
  EXPECT_TRUE(info.restart);
  // HOME is given a fixed value so the expected path does not depend on who runs the test. A ~
  // followed by a slash is replaced, while ~other, which is joined to a name, must come back
  // unchanged.
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(setup::ExpandHome(info.destination), "/home/someone/apps");
  EXPECT_EQ(setup::ExpandHome("/opt/x"), "/opt/x");
  EXPECT_EQ(setup::ExpandHome("~other"), "~other");
}

// The tree form: everything a packer writes reads back as it was.
TEST(SetupInfo, ATreeReadsBackAsWritten) {
  SetupInfo info;
  info.title = "Tree App";
  info.destination = "$HOME/apps";
  info.solid = "TREE.ZST";
  // The third path holds a space, non-ASCII bytes and a bare percent sign. The text form uses %
  // for escapes, so a % written out as it stands would be refused on reading or read back as
  // another name.
  info.tree = {
      {setup::ItemKind::Folder, "share/empty", 0755, 0, "", ""},
      {setup::ItemKind::File, "bin/tool", 0755, 12, "", ""},
      {setup::ItemKind::File, "doc/with space/na\xc3\xafve%.txt", 0444, 0, "F0001", ""},
      {setup::ItemKind::Link, "bin/tool-link", 0, 0, "", "tool"},
      {setup::ItemKind::Link, "doc/up", 0, 0, "", "../bin/tool"},
  };
  SetupInfo back;
  std::string error;
  ASSERT_TRUE(ParseSetupInfo(setup::FormatSetupInfo(info), back, error)) << error;
  EXPECT_EQ(back.title, info.title);
  EXPECT_EQ(back.destination, info.destination);
  EXPECT_EQ(back.solid, info.solid);
  ASSERT_EQ(back.tree.size(), info.tree.size());
  // The size check above must be an ASSERT, since this loop indexes both trees by the same i.
  for (size_t i = 0; i < info.tree.size(); ++i) {
    EXPECT_EQ(back.tree[i].kind, info.tree[i].kind) << i;
    EXPECT_EQ(back.tree[i].path, info.tree[i].path) << i;
    EXPECT_EQ(back.tree[i].mode, info.tree[i].mode) << i;
    EXPECT_EQ(back.tree[i].size, info.tree[i].size) << i;
    EXPECT_EQ(back.tree[i].source, info.tree[i].source) << i;
    EXPECT_EQ(back.tree[i].target, info.tree[i].target) << i;
  }
}

// What no tree may say, whoever wrote it.
TEST(SetupInfo, HostileTreesAreRefusedWithTheirReason) {
  struct Case {
    const char* tree;
    const char* error;
  };
  // Link targets are followed by their text, starting from the folder the link is in. For a/l with
  // ../../etc the first step up reaches the destination and the second leaves it; x/../.. goes
  // down one and up two. Escapes are decoded before the checks, so %00 is caught as a byte of the
  // name. The link to . stays inside, yet nothing may be listed below it.
  const Case cases[] = {
      {"file 0644 1 A ../outside", "unsafe path ../outside"},
      {"file 0644 1 A /etc/passwd", "unsafe path /etc/passwd"},
      {"file 0644 1 A a/./b", "unsafe path a/./b"},
      {"file 0644 1 A a%00b", "path a%00b holds the control character 0x00"},
      {"folder 0755 x\nfolder 0755 x", "path listed twice: x"},
      {"link l /etc", "link l points to the absolute path /etc"},
      {"link a/l ../../etc", "link a/l points outside the destination (../../etc)"},
      {"link l x/../..", "link l points outside the destination (x/../..)"},
      {"link l sub/../../x", "link l points outside the destination (sub/../../x)"},
      {"link l .\nfile 0644 1 A l/passwd", "l/passwd lies below the file or link l"},
      {"file 0644 1 A f\nfile 0644 1 B f/g", "f/g lies below the file or link f"},
      {"file 0644 1 * f", "f comes from the solid stream, but no Solid entry is named"},
      {"file 4755 1 A f", "line 3: bad mode 4755"},
      {"file 0644 x A f", "line 3: bad size x"},
      {"file 0644 1 sub/A f", "line 3: source must be a plain file name: sub/A"},
      {"file 0644 1 A f%2", "line 3: bad %-escape in f%2"},
      {"pipe p", "line 3: expected 'folder MODE PATH', 'file MODE SIZE SOURCE PATH' or 'link PATH TARGET'"},
  };
  for (const Case& c : cases) {
    SetupInfo info;
    std::string error;
    EXPECT_FALSE(ParseSetupInfo(std::string("[Setup]\n[Tree]\n") + c.tree + "\n", info, error)) << c.tree;
    EXPECT_EQ(error, c.error) << c.tree;
  }
  SetupInfo allowed;
  std::string error;
  // The option lifts the refusal of absolute targets. The second link is fine without it: from
  // folder a, ../l is the l at the top of the destination.
  EXPECT_TRUE(ParseSetupInfo("[Setup]\nAllowAbsoluteLinks=yes\n[Tree]\nlink l /etc\nlink a/b ../l\n", allowed, error))
      << error;
}

// Every field, whoever wrote it: nothing that could start a line of its own
// in the file, or command a terminal it is shown on.
TEST(SetupInfo, ControlCharactersAndSurrogatesAreRefusedInEveryField) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The title with \x9b is split into two literals because a hex escape takes every hex digit
  // after it, and would swallow the 2. That title holds the control as UTF-8 and is reported as
  // U+009B, whereas the lone byte from %9B is reported as 0x9b.
  const Case cases[] = {
      {"[Setup]\nTitle=a\rb\n[Files]\nA=x\n", "Title holds the control character 0x0d"},
      {"[Setup]\nTitle=csi\xc2\x9b" "2J\n[Files]\nA=x\n", "Title holds the control character U+009B"},
      {"[Setup]\nDestination=/opt/\x1b[2J\n[Files]\nA=x\n", "Destination holds the control character 0x1b"},
      {"[Setup]\nRootDestination=/opt/a\x7f\n[Files]\nA=x\n", "RootDestination holds the control character 0x7f"},
      {"[Files]\nA\tB = x\n", "the source of x holds the control character 0x09"},
      {"[Tree]\nfile 0644 1 A a%0Ab\n", "path a%0Ab holds the control character 0x0a"},
      {"[Tree]\nfolder 0755 a%9B\n", "path a%9B holds the control character 0x9b"},
      {"[Tree]\nfolder 0755 a%ED%A0%80\n", "path a%ED%A0%80 holds the surrogate U+D800, which UTF-8 cannot carry"},
      {"[Tree]\nlink l x%1B%5D0;t\n", "the target of the link l holds the control character 0x1b"},
  };
  for (const Case& c : cases) {
    SetupInfo info;
    std::string error;
    // Failures are labelled with the expected error, as c.text would send raw control bytes to the
    // test output.
    EXPECT_FALSE(ParseSetupInfo(c.text, info, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
  // Names need not be UTF-8, nor plain ASCII: only controls are refused.
  SetupInfo info;
  std::string error;
  // The lone byte E9 is not valid UTF-8 and E2 80 AE is U+202E, a text direction override; neither
  // counts as a control character here.
  EXPECT_TRUE(ParseSetupInfo("[Setup]\nTitle=T\xc3\xa9\xe2\x80\xae\n[Tree]\nfolder 0755 caf%E9\nfolder 0755 %E2%80%AE\n",
                             info, error))
      << error;
}

// The flat form names items of the destination too: the same rules, and
// the two sections together name no path twice.
TEST(SetupInfo, FilesAndTreeTogetherNameEachPathOnce) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The order of the entries must not matter: in the last row the file l/passwd is read first, and
  // the link l that makes it invalid comes only later.
  const Case cases[] = {
      {"[Files]\nA = x\nB = x\n", "path listed twice: x"},
      {"[Files]\nA = f\nB = f/g\n", "f/g lies below the file or link f"},
      {"[Files]\nA = x\n[Tree]\nfolder 0755 x\n", "path listed twice: x"},
      {"[Files]\nA = d\n[Tree]\nfile 0644 1 B d/f\n", "d/f lies below the file or link d"},
      {"[Files]\nA = l/passwd\n[Tree]\nlink l .\n", "l/passwd lies below the file or link l"},
  };
  for (const Case& c : cases) {
    SetupInfo info;
    std::string error;
    EXPECT_FALSE(ParseSetupInfo(c.text, info, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  SetupInfo info;
  std::string error;
  // The target d/a needs folder d without listing it, so the explicit folder line is not a second
  // mention of d.
  EXPECT_TRUE(ParseSetupInfo("[Files]\nA = d/a\n[Tree]\nfolder 0755 d\nfile 0644 1 B d/b\n", info, error)) << error;
}

// Refused before it is expanded or parsed: no memory is spent on a file
// that only claims to be setup information.
TEST(SetupInfo, StoredSetupInformationOver16MiBIsRefusedUnread) {
  std::string text = "[Files]\nA = x\n";
  // Padding with newlines brings the text to exactly 16777216 bytes and keeps it parseable. That
  // size is still accepted; the single byte added below is what tips it over.
  text.resize(setup::kMaxSetupInfoSize, '\n');
  SetupInfo info;
  std::string error;
  const auto bytes = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(setup::ReadStoredSetupInfo(bytes(text), info, error)) << error;
  text.push_back('\n');
  EXPECT_FALSE(setup::ReadStoredSetupInfo(bytes(text), info, error));
  EXPECT_EQ(error, "larger than setup information can be (16777216 bytes)");
  // The frame itself is far below the limit, so this refusal has to come from the 16777217 bytes
  // it expands to.
  std::string frame(ZSTD_compressBound(text.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), text.data(), text.size(), 1));
  // The same message is expected again, so the old one is cleared first; otherwise it could
  // satisfy the next check.
  error.clear();
  EXPECT_FALSE(setup::ReadStoredSetupInfo(bytes(frame), info, error));
  EXPECT_EQ(error, "larger than setup information can be (16777216 bytes)");
}
