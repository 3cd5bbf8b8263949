// quorin-pack extract: what it writes, and that nothing reaches outside DIR.
#include "file_table.h"
#include "pack_test_support.h"
#include "szdd/szdd.h"

#include <gtest/gtest.h>

namespace {

using namespace pack_test;
using pack::encode_table;
using pack::make_row;
using pack::Payload;
using pack::Row;

// Entries named `names`, each the raw bytes "<name>\n".
Payload stored(const std::vector<std::string>& names) {
  // Each row is built before its body is appended, because the offset is the length of filedata at
  // that moment. Names "A" and "B" give bodies of 2 bytes each, so the rows are offset 0, size 2
  // and offset 2, size 2. The rows carry flags 0, so extract writes these bytes as they are.
  Payload payload;
  std::vector<Row> rows;
  for (const std::string& name : names) {
    const std::string body = name + "\n";
    rows.push_back(
        make_row(name, static_cast<uint32_t>(payload.filedata.size()), static_cast<uint32_t>(body.size()), 0));
    payload.filedata.insert(payload.filedata.end(), body.begin(), body.end());
  }
  payload.fileinfo = encode_table(rows);
  payload.title = pack::encode_title("T");
  return payload;
}

class PackExtract : public PackTest {};

// The hostile name sits between two harmless ones, so an extractor that checked names as it went
// would already have written FIRST.TXT when it met the bad one. Messages count entries from 1,
// which makes the hostile one "entry 2".
TEST_F(PackExtract, UnsafeNamesAreRefusedAndNothingIsWritten) {
  const char* hostile[] = {"../escape", "..", ".", "a/b", "/etc/x", "..\\up", "sub/../../x"};
  fs::create_directories(path("inner"));
  for (const char* name : hostile) {
    const std::string file = installer("hostile", stored({"FIRST.TXT", name, "LAST.TXT"}));
    // Taken after installer() has written its file, so that file is in both listings and only
    // something added by the run can make them differ.
    const auto before = names_in(m_dir);
    const RunResult result = run_pack({"extract", file, path("inner/out")});
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_NE(result.err.find("refusing to extract: entry 2"), std::string::npos) << name << ": " << result.err;
    EXPECT_FALSE(fs::exists(path("inner/out"))) << name << ": no folder is made for a refused installer";
    // names_in lists one level, so both levels are checked: from inner/out, a name such as
    // "../escape" would land in inner, and anything climbing one step further would land in m_dir.
    EXPECT_EQ(names_in(path("inner")), std::vector<std::string>{}) << name;
    EXPECT_EQ(names_in(m_dir), before) << name;
  }
}

TEST_F(PackExtract, EntriesLandInDirExpandedOrAsStored) {
  Payload payload;
  const auto text = text_data(40000);
  const auto compressed = szdd::encode(text);
  // EXPANDED.TXT and KEPT.TX_ point at the same compressed bytes and differ only in FIE_EXPAND, so
  // the flag alone decides whether an entry is expanded. EMPTY has size 0 and must still produce a
  // file.
  const Row rows[] = {make_row("EXPANDED.TXT", 0, static_cast<uint32_t>(compressed.size()), pack::FIE_EXPAND),
                      make_row("KEPT.TX_", 0, static_cast<uint32_t>(compressed.size()), 0), make_row("EMPTY", 0, 0, 0)};
  payload.filedata = compressed;
  payload.fileinfo = encode_table(rows);
  payload.title = pack::encode_title("T");
  // None of a, a/b and a/b/c exists yet, so the run also has to make the parent folders.
  const RunResult result = run_pack({"extract", installer("i", payload), path("a/b/c")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(names_in(path("a/b/c")), (std::vector<std::string>{"EMPTY", "EXPANDED.TXT", "KEPT.TX_"}));
  EXPECT_EQ(read_bytes(path("a/b/c/EXPANDED.TXT")), text);
  EXPECT_EQ(read_bytes(path("a/b/c/KEPT.TX_")), compressed);
  EXPECT_EQ(fs::file_size(path("a/b/c/EMPTY")), 0u);
}

TEST_F(PackExtract, LaterEntryOfTheSameNameWinsAsInTheInstaller) {
  // filedata becomes "SAME\nOTHER\nSAME\n", 16 bytes with the bodies at offsets 0, 5 and 11. Only
  // the table is replaced below, and its third row points at offset 5, size 6.
  Payload payload = stored({"SAME", "OTHER", "SAME"});
  // Make the two SAME entries differ: the second one's bytes are "OTHER\n".
  const Row rows[] = {make_row("SAME", 0, 5, 0), make_row("OTHER", 5, 6, 0), make_row("SAME", 5, 6, 0)};
  payload.fileinfo = encode_table(rows);
  const RunResult result = run_pack({"extract", installer("i", payload), path("out")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_text(path("out/SAME")), "OTHER\n");
  // A repeated name is reported on stderr but is not an error: the status above is still 0.
  EXPECT_NE(result.err.find("both named 'SAME'"), std::string::npos) << result.err;
}

TEST_F(PackExtract, ExistingFilesAreKeptUnlessForced) {
  const std::string file = installer("i", stored({"A", "B"}));
  fs::create_directories(path("out"));
  write_text(path("out/B"), "mine");
  const RunResult refused = run_pack({"extract", file, path("out")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("already exists (--force replaces it)"), std::string::npos) << refused.err;
  // A comes before B and has nothing in its way, so its absence shows that a conflict on a later
  // entry also keeps the earlier ones from being left in the folder.
  EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"B"}) << "nothing written when refusing";
  EXPECT_EQ(read_text(path("out/B")), "mine");

  const RunResult forced = run_pack({"extract", "--force", file, path("out")});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_text(path("out/B")), "B\n");
}

TEST_F(PackExtract, ALinkAtAnEntryNameIsReplacedNeverWrittenThrough) {
  const std::string file = installer("i", stored({"A", "B"}));
  const std::string outside = path("outside.txt");
  write_text(outside, "precious");
  fs::create_directories(path("out"));
  // A links to a file that exists and B to one that doesn't, which covers both ways a write could
  // follow a link: changing the target or creating it.
  fs::create_symlink(outside, path("out/A"));
  fs::create_symlink(path("nowhere"), path("out/B"));  // dangling: O_CREAT through it would make "nowhere"

  const RunResult refused = run_pack({"extract", file, path("out")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(read_text(outside), "precious");

  const RunResult forced = run_pack({"extract", "--force", file, path("out")});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_text(outside), "precious");
  EXPECT_FALSE(fs::exists(path("nowhere")));
  // is_symlink looks at the entry itself, while a plain read follows links. The check is needed to
  // show that the link was replaced by a regular entry.
  EXPECT_FALSE(fs::is_symlink(path("out/A")));
  EXPECT_EQ(read_text(path("out/A")), "A\n");
}

TEST_F(PackExtract, AFolderAtAnEntryNameStopsItEvenWhenForced) {
  const std::string file = installer("i", stored({"A", "B"}));
  // The folder is at the second entry, so the listing at the end also shows that A was not left
  // behind. --force replaces files and links, but not folders.
  fs::create_directories(path("out/B"));
  const RunResult result = run_pack({"extract", "--force", file, path("out")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("is a folder"), std::string::npos) << result.err;
  EXPECT_EQ(names_in(path("out")), std::vector<std::string>{"B"});
}

TEST_F(PackExtract, AnEntryThatFailsToExpandLeavesNothingBehind) {
  Payload payload;
  const auto good = szdd::encode(text_data(10000));
  auto bad = szdd::encode(text_data(10000, 3));
  // The cut comes before the rows are made, so BAD's size is the shortened one and ends exactly at
  // the end of filedata. The table check passes and the failure comes during expansion, after GOOD
  // could already have been expanded.
  bad.resize(bad.size() - 20);  // the table is sound; only the stream is short
  payload.filedata = good;
  payload.filedata.insert(payload.filedata.end(), bad.begin(), bad.end());
  const Row rows[] = {make_row("GOOD", 0, static_cast<uint32_t>(good.size()), pack::FIE_EXPAND),
                      make_row("BAD", static_cast<uint32_t>(good.size()), static_cast<uint32_t>(bad.size()),
                               pack::FIE_EXPAND)};
  payload.fileinfo = encode_table(rows);
  payload.title = pack::encode_title("T");
  const std::string file = installer("i", payload);

  // Neither new nor new/out exists, so cleaning up means removing both levels, not just the last
  // one.
  const RunResult fresh = run_pack({"extract", file, path("new/out")});
  EXPECT_EQ(fresh.status, 1);
  EXPECT_NE(fresh.err.find("entry 2 (BAD): SZDD: "), std::string::npos) << fresh.err;
  EXPECT_FALSE(fs::exists(path("new"))) << "folders made for the run are removed again";

  // A folder that was there before the run has to survive the failure: names_in would throw if it
  // had been removed.
  fs::create_directories(path("existing"));
  EXPECT_EQ(run_pack({"extract", file, path("existing")}).status, 1);
  EXPECT_EQ(names_in(path("existing")), std::vector<std::string>{}) << "no entry and no temporary file is left";
}

TEST_F(PackExtract, RunsNothing) {
  // The setup entry is a script that would leave a mark if it ran.
  const std::string mark = path("ran");
  const std::string script = file("setup.sh", "#!/bin/sh\ntouch " + mark + "\n");
  // This installer comes from the create command rather than from installer(), so the script is a
  // real setup entry and not just a stored file.
  ASSERT_EQ(run_pack({"create", "-o", path("i"), "--title", "t", "--stub", bare_stub_path(), "--setup", script}).status,
            0);
  const RunResult result = run_pack({"extract", path("i"), path("out")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_bytes(path("out/setup.sh")), read_bytes(script));
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(PackExtract, UsageErrors) {
  // Status 2 means the command line is wrong, here one or three operands instead of two. Status 1
  // is for a well-formed command that fails, such as one naming an absent installer, and that must
  // not leave the output folder behind.
  EXPECT_EQ(run_pack({"extract", path("only-one")}).status, 2);
  EXPECT_EQ(run_pack({"extract", path("a"), path("b"), path("c")}).status, 2);
  const RunResult missing = run_pack({"extract", path("absent"), path("out")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(path("out")));
}

}  // namespace
