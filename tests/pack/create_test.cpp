// quorin-pack create and payload: what they write and what they refuse.
#include "architecture.h"
#include "file_table.h"
#include "installer.h"
#include "pack_test_support.h"

#include <gtest/gtest.h>
#include "zstd/zstd_entry.h"
#include <regex>
#include <set>
#include <sys/stat.h>

namespace {

using namespace pack_test;
using pack::FIE_EXPAND;
using pack::FIE_README;
using pack::FIE_SETUP;

class PackCreate : public PackTest {
 protected:
  // One entry for each way of adding a file. The order is relied on by the tests that check rows
  // and offsets, and so are the sizes: the setup script is 20 bytes, 10 a line, which the listing
  // shows as its expanded length.
  std::vector<std::string> sample() {
    return {"--readme",   file("README.TXT", text_data(900)),
            "--compress", file("SETUP.INF", text_data(5000, 2)),
            "--setup",    file("setup.sh", "#!/bin/sh\necho \"$1\"\n"),
            "--store",    file("DATA.BIN", noise_data(300))};
  }
  // Names the stub explicitly, so the result does not depend on the search for a default one. The
  // entries come last and may start with general options such as --codec or -j.
  RunResult create(const std::string& out, std::vector<std::string> entries, const std::string& title = "Demo") {
    std::vector<std::string> args{"create", "-o", out, "--title", title, "--stub", bare_stub_path()};
    args.insert(args.end(), entries.begin(), entries.end());
    return run_pack(args);
  }
};

TEST_F(PackCreate, RoundTripThroughListVerifyAndExtract) {
  const std::string out = path("setup.run");
  const RunResult created = create(out, sample(), "Quorin Demo Self Extractor");
  ASSERT_EQ(created.status, 0) << created.err;

  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u) << "the installer must be executable";
  // The ELF part is the stub byte for byte, so the installer runs as the stub does.
  const auto bytes = read_bytes(out);
  const auto stub = read_bytes(bare_stub_path());
  // Must be fatal: the comparison below reads stub.size() bytes from the output and would run past
  // the end of a shorter file.
  ASSERT_GT(bytes.size(), stub.size());
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), bytes.begin()));

  const RunResult listed = run_pack({"list", out});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Title: Quorin Demo Self Extractor\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Entries: 4\n"), std::string::npos);
  // index, name, offset, flags, expanded length, codec, ratio; entries end to end in order.
  const std::regex row1(R"(\n\s+1\s+README\.TXT\s+0\s+(\d+)\s+EXPAND\|README\s+900\s+szdd\s+\d+\.\d%\n)");
  // An entry added with --compress has the last letter of its name replaced by an underscore, so
  // SETUP.INF is listed as SETUP.IN_. It has no flags, since the installer is not to expand it.
  const std::regex row2(R"(\n\s+2\s+SETUP\.IN_\s+\d+\s+\d+\s+-\s+5000\s+szdd\s+\d+\.\d%\n)");
  const std::regex row3(R"(\n\s+3\s+setup\.sh\s+\d+\s+\d+\s+EXPAND\|SETUP\s+20\s+szdd\s+\d+\.\d%\n)");
  // For a stored file the size is the input's own 300 bytes. The listing has no expanded length or
  // ratio to give, hence the dashes.
  const std::regex row4(R"(\n\s+4\s+DATA\.BIN\s+\d+\s+300\s+-\s+-\s+raw\s+-\n)");
  for (const std::regex* row : {&row1, &row2, &row3, &row4})
    EXPECT_TRUE(std::regex_search(listed.out, *row)) << listed.out;

  const RunResult verified = run_pack({"verify", out});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // rfind with position 0 tests for a prefix: the verdict must be the first thing printed.
  EXPECT_EQ(verified.out.rfind(out + ": OK (" + pack::own_arch() + ")\nRuns on: Linux ", 0), 0u) << verified.out;
  // The sum to check against a published one, as sha256sum computes it.
  const RunResult summed = run({"/usr/bin/sha256sum", out});
  ASSERT_EQ(summed.status, 0) << summed.err;
  // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
  // digest.
  EXPECT_NE(verified.out.find("\nSHA-256: " + summed.out.substr(0, 64) + "\n"), std::string::npos) << verified.out;

  const RunResult extracted = run_pack({"extract", out, path("x")});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // SETUP.IN_ comes out under its stored name, still compressed, while the --readme and --setup
  // files come out expanded and equal to their inputs.
  EXPECT_EQ(names_in(path("x")), (std::vector<std::string>{"DATA.BIN", "README.TXT", "SETUP.IN_", "setup.sh"}));
  EXPECT_EQ(read_bytes(path("x/README.TXT")), read_bytes(path("README.TXT")));
  EXPECT_EQ(read_bytes(path("x/setup.sh")), read_bytes(path("setup.sh")));
  EXPECT_EQ(read_bytes(path("x/DATA.BIN")), read_bytes(path("DATA.BIN")));
  const auto kept = read_bytes(path("x/SETUP.IN_"));
  // An SZDD header is 14 bytes long; the check also keeps the read of the first four in bounds.
  ASSERT_GE(kept.size(), 14u);
  EXPECT_EQ(std::string(kept.begin(), kept.begin() + 4), "SZDD") << "--compress entries stay compressed";
  ASSERT_EQ(::stat(path("x/setup.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0100, 0100u) << "the setup program is extracted executable";
}

TEST_F(PackCreate, TableMatchesTheEntryOptionsInOrder) {
  const RunResult created = create(path("out"), sample());
  ASSERT_EQ(created.status, 0) << created.err;
  auto installer = pack::Installer::open(path("out"));
  ASSERT_TRUE(installer) << installer.error();
  // The table is read against the size of FILEDATA, since a row means something only if its offset
  // and size fall within that resource.
  const auto table = pack::read_table((*installer)->fileinfo(), (*installer)->filedata().size());
  ASSERT_TRUE(table.problems.empty()) << table.problems.front();
  ASSERT_EQ(table.rows.size(), 4u);
  // The option decides the flags: --readme and --setup add their own bit to EXPAND, while
  // --compress and --store leave 0. From the flags alone the last two look alike; what differs is
  // the data and the name.
  const std::pair<const char*, uint32_t> expected[] = {{"README.TXT", FIE_README | FIE_EXPAND},
                                                       {"SETUP.IN_", 0},
                                                       {"setup.sh", FIE_SETUP | FIE_EXPAND},
                                                       {"DATA.BIN", 0}};
  // Running sum of the sizes so far. Each row has to start exactly where the one before ended, and
  // after the last the sum has to equal the whole of FILEDATA, so neither gaps nor spare bytes are
  // allowed.
  uint64_t offset = 0;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(table.rows[i].name_text(), expected[i].first);
    EXPECT_EQ(table.rows[i].flags, expected[i].second) << expected[i].first;
    EXPECT_EQ(table.rows[i].offset, offset) << "entries lie end to end in table order";
    offset += table.rows[i].size;
  }
  EXPECT_EQ(offset, (*installer)->filedata().size());
  const auto title = (*installer)->title();
  // The length of 5 is given explicitly because the stored title includes its NUL, which a string
  // built from the literal alone would drop.
  EXPECT_EQ(std::string(title.begin(), title.end()), std::string("Demo\0", 5));
}

TEST_F(PackCreate, NameOptionRenamesOnlyTheNextEntry) {
  const RunResult created =
      create(path("out"), {"--name", "SETUP.EXE", "--setup", file("setup.sh", "#!/bin/sh\n"), "--name", "LIB.DLL",
                           "--compress", file("libfoo.so", text_data(100)), "--store", file("plain", "p")});
  ASSERT_EQ(created.status, 0) << created.err;
  const RunResult listed = run_pack({"list", path("out")});
  // The spaces around the name make the search match the complete column and not a part of a
  // longer name.
  EXPECT_NE(listed.out.find(" SETUP.EXE "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" LIB.DL_ "), std::string::npos) << "--name takes the convention too: " << listed.out;
  // The third entry has no --name of its own and keeps its file name, so the earlier option was
  // used up by the entry it preceded.
  EXPECT_NE(listed.out.find(" plain "), std::string::npos) << listed.out;
}

// Uses a finished installer as the stub for another. Its program part and its own resources are
// kept, while the payload is exchanged.
TEST_F(PackCreate, BindingToAnInstallerReplacesItsPayload) {
  ASSERT_EQ(create(path("first"), sample(), "First").status, 0);
  const RunResult second = run_pack({"create", "-o", path("second"), "--title", "Second", "--stub", path("first"),
                                     "--setup", file("other.sh", "#!/bin/sh\n")});
  ASSERT_EQ(second.status, 0) << second.err;
  auto installer = pack::Installer::open(path("second"));
  ASSERT_TRUE(installer) << installer.error();
  size_t payload_entries = 0;
  // The payload resources are the ones with string types. Resources with ordinal types are left
  // out of the count, as they do not belong to the payload.
  for (const res::Entry& entry : (*installer)->image().entries())
    if (!entry.type.is_ordinal) ++payload_entries;
  EXPECT_EQ(payload_entries, 3u) << "the old FILEINFO, FILEDATA and TITLE are gone";
  // The new image starts right after the bare program, so the first installer's image was cut off
  // and not left in place with a second one behind it.
  EXPECT_EQ((*installer)->image_offset(), read_bytes(bare_stub_path()).size());
  const RunResult listed = run_pack({"list", path("second")});
  EXPECT_NE(listed.out.find("Title: Second\nEntries: 1\n"), std::string::npos) << listed.out;
}

TEST_F(PackCreate, OutputDoesNotDependOnTheNumberOfThreads) {
  for (const char* codec : {"szdd", "zstd"}) {
    SCOPED_TRACE(codec);
    // The codec goes in front of the entries, and the lambdas below put the thread count in front
    // of that.
    std::vector<std::string> entries{"--codec", codec};
    // Twelve files of differing sizes and kinds, so that they take unequal time and may finish out
    // of order. Odd numbers are noise and even ones text; 3, 7 and 11 use --compress and the rest
    // --expand.
    for (int i = 0; i < 12; ++i)
      entries.insert(entries.end(),
                     {i % 4 == 3 ? "--compress" : "--expand",
                      file("F" + std::to_string(i), i % 2 ? noise_data(20000 + i, i) : text_data(70000 + i, i))});
    entries.insert(entries.end(), {"--setup", setup_script()});
    ASSERT_EQ(create(path("one"),
                     [&] {
                       auto e = entries;
                       e.insert(e.begin(), {"-j", "1"});
                       return e;
                     }())
                  .status,
              0);
    // Uses the long spelling --jobs where the other two runs use -j, so both forms are exercised
    // as well.
    ASSERT_EQ(create(path("many"),
                     [&] {
                       auto e = entries;
                       e.insert(e.begin(), {"--jobs", "8"});
                       return e;
                     }())
                  .status,
              0);
    ASSERT_EQ(create(path("again"),
                     [&] {
                       auto e = entries;
                       e.insert(e.begin(), {"-j", "3"});
                       return e;
                     }())
                  .status,
              0);
    // Whole files are compared, so the order of the entries, their offsets and the compressed
    // bytes all have to be independent of which thread finished first.
    EXPECT_EQ(read_bytes(path("one")), read_bytes(path("many")));
    EXPECT_EQ(read_bytes(path("one")), read_bytes(path("again")));
  }
}

// --codec zstd: the entries the stub expands become zstd frames, --compress
// entries stay SZDD for the setup program, and everything reads back exactly.
TEST_F(PackCreate, ZstdCodecMixesWithSzddAndRoundTrips) {
  std::vector<uint8_t> large;
  // Grows in steps of 50000 and stops after 200 of them, at exactly 10000000 bytes, the expanded
  // length that the LARGE row of the listing has to show.
  while (large.size() < 10'000'000) {
    const auto chunk = text_data(50000, static_cast<uint32_t>(large.size() % 5));
    large.insert(large.end(), chunk.begin(), chunk.end());
  }
  const std::vector<std::string> entries = {"--readme",   file("README.TXT", text_data(900)),
                                            "--compress", file("SETUP.INF", text_data(5000, 2)),
                                            "--setup",    file("setup.sh", "#!/bin/sh\n"),
                                            "--expand",   file("EMPTY", ""),
                                            "--expand",   file("ONE", "1"),
                                            "--expand",   file("NOISE", noise_data(200000, 3)),
                                            "--expand",   file("LARGE", large),
                                            "--store",    file("DATA.BIN", noise_data(300))};
  // --level is accepted here because --codec zstd is given too; on its own it is refused, as
  // CodecAndLevelOptionsAreChecked shows.
  std::vector<std::string> args = {"--codec", "zstd", "--level", "3"};
  args.insert(args.end(), entries.begin(), entries.end());
  const RunResult created = create(path("out"), args);
  ASSERT_EQ(created.status, 0) << created.err;

  const RunResult listed = run_pack({"list", path("out")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The codec column shows the mix: --readme and --expand entries are zstd, --compress stays szdd
  // and --store is raw. EMPTY has a dash for its ratio, there being no length to divide by, and
  // LARGE must shrink to below ten percent.
  const char* rows[] = {R"(\n\s+1\s+README\.TXT\s+.*EXPAND\|README\s+900\s+zstd\s+\d+\.\d%\n)",
                        R"(\n\s+2\s+SETUP\.IN_\s+.*-\s+5000\s+szdd\s+\d+\.\d%\n)",
                        R"(\n\s+4\s+EMPTY\s+.*EXPAND\s+0\s+zstd\s+-\n)",
                        R"(\n\s+7\s+LARGE\s+.*EXPAND\s+10000000\s+zstd\s+\d\.\d%\n)",
                        R"(\n\s+8\s+DATA\.BIN\s+.*-\s+-\s+raw\s+-\n)"};
  for (const char* row : rows) EXPECT_TRUE(std::regex_search(listed.out, std::regex(row))) << row << "\n" << listed.out;

  const RunResult verified = run_pack({"verify", path("out")});
  EXPECT_EQ(verified.status, 0) << verified.err;
  const RunResult extracted = run_pack({"extract", path("out"), path("x")});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // SETUP.INF is missing from these names because it is extracted as the compressed SETUP.IN_,
  // which is checked separately below.
  for (const char* name : {"README.TXT", "setup.sh", "EMPTY", "ONE", "NOISE", "LARGE", "DATA.BIN"})
    EXPECT_EQ(read_bytes(path("x") / name), read_bytes(path(name))) << name;
  // The setup program's peers still read what --compress left compressed.
  const RunResult expanded = run({"/usr/bin/msexpand"}, path("x/SETUP.IN_"));
  ASSERT_EQ(expanded.status, 0) << expanded.err;
  const auto inf = read_bytes(path("SETUP.INF"));
  EXPECT_EQ(expanded.out, std::string(inf.begin(), inf.end()));

  // A damaged frame fails the extraction, like a damaged SZDD stream, and nothing is left.
  auto opened = pack::Installer::open(path("out"));
  ASSERT_TRUE(opened) << opened.error();
  const auto table = pack::read_table((*opened)->fileinfo(), (*opened)->filedata().size());
  pack::Payload payload;
  // Copied into vectors because a payload that can be changed is needed, and the opened installer
  // gives out read-only views.
  payload.fileinfo.assign((*opened)->fileinfo().begin(), (*opened)->fileinfo().end());
  payload.filedata.assign((*opened)->filedata().begin(), (*opened)->filedata().end());
  payload.title.assign((*opened)->title().begin(), (*opened)->title().end());
  // Rows count from 0 and messages from 1, so rows[5] is the one reported as entry 6.
  const pack::Row& noise = table.rows[5];
  payload.filedata[noise.offset + noise.size - 1] ^= 1;  // its checksum
  // The changed payload is bound into a new installer instead of patching the finished file. The
  // image's own checksum is then right, and the refusal has to come from expanding the entry.
  const std::string damaged = installer("damaged", payload);
  const RunResult refused = run_pack({"extract", damaged, path("y")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("entry 6 (NOISE): zstd: corrupt data or wrong checksum"), std::string::npos)
      << refused.err;
  // NOISE is the sixth entry, so good entries come before it in the table; even so, no folder with
  // part of the files may remain.
  EXPECT_FALSE(fs::exists(path("y")));
}

TEST_F(PackCreate, CodecAndLevelOptionsAreChecked) {
  const std::string input = file("A", "a");
  // The level cases test the first value beyond each end of the range 1 to 22. In the last case no
  // codec is named, so --level has nothing to apply to.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--codec", "lzma"}, "--codec takes szdd or zstd, not 'lzma'"},
      {{"--codec", "zstd", "--level", "0"}, "--level takes a number from 1 to 22, not '0'"},
      {{"--codec", "zstd", "--level", "23"}, "--level takes a number from 1 to 22, not '23'"},
      {{"--level", "5"}, "--level applies to --codec zstd and --tree only"},
  };
  for (const auto& [options, message] : cases) {
    auto args = options;
    args.insert(args.end(), {"--expand", input});
    const RunResult result = create(path("out"), args);
    // Status 2 stands for a mistake in the options, in contrast to the 1 given for input that is
    // refused.
    EXPECT_EQ(result.status, 2) << message;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_F(PackCreate, WarnsAboutDuplicateNamesAndAMissingReadmeButSucceeds) {
  // A.TXT and a.txt count as duplicates, so names are compared without regard to case. Both this
  // and the absent read-me are reported on the error stream while the status stays 0.
  const RunResult created = create(path("out"), {"--store", file("A.TXT", "1"), "--name", "a.txt", "--store",
                                                 file("B.TXT", "2"), "--setup", setup_script()});
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_NE(created.err.find("warning: duplicate entry name 'a.txt'"), std::string::npos) << created.err;
  EXPECT_NE(created.err.find("warning: no --readme entry: the read-me box of the installer will be empty"),
            std::string::npos)
      << created.err;
}

struct Refusal {
  const char* label;
  std::vector<std::string> args;  // after "create -o OUT"
  // A part of the expected message; it is searched for anywhere in the error output.
  std::string message;
  // 2 where options are misused, such as an unknown option or a missing --title; 1 where the
  // command line can be understood but a name, title, file or stub is refused.
  int status;
};

TEST_F(PackCreate, RefusedInputsFailCleanlyAndLeaveNoOutput) {
  const std::string stub = bare_stub_path();
  // Plain text that is neither a script nor a program: good enough for --store, but refused when
  // given to --setup.
  const std::string ok = file("ok.txt", "fine");
  // 12 letters and ".TXT" make 16 characters, one more than an entry name may have.
  const std::string long_name = file("ABCDEFGHIJKL.TXT", "x");
  file("not-elf", "#!/bin/sh\n");
  fs::create_directory(path("dir"));
  std::vector<uint8_t> trailing = read_bytes(stub);
  // These 64 bytes follow the ELF image without being an installer's image and trailer, so the
  // packer cannot tell what they are and must refuse to bind behind them.
  trailing.insert(trailing.end(), 64, 0x5A);
  file("elf-with-junk", trailing);
  const std::string script = setup_script();
  const std::string bom_script = file("bom.sh", "\xef\xbb\xbf#!/bin/sh\n");
  const std::string cjk_readme = file("cjk.txt", "line one\nab\xe4\xb8\xad\n");
  // The stub with another machine in e_machine: what a program built for it starts with.
  std::vector<uint8_t> foreign = read_bytes(stub);
  // e_machine is the two-byte field at offset 18 of the ELF header, low byte first on these
  // machines: 183 is AArch64 and 62 is x86-64. Swapping one for the other gives a foreign program
  // whichever machine the tests run on.
  const bool stub_is_arm = foreign[18] == 183;
  foreign[18] = stub_is_arm ? 62 : 183;
  foreign[19] = 0;
  const std::string foreign_elf = file("foreign.elf", foreign);
  const std::string foreign_machine = stub_is_arm ? "x86-64" : "AArch64";
  // A copy for the case where -o names the stub, so that a packer failing to refuse would
  // overwrite this file and not the stub shared by the tests.
  fs::copy_file(stub, path("out-stub"));
  const Refusal cases[] = {
      {"16-character file name", {"--title", "t", "--stub", stub, "--store", long_name}, "longer than 15", 1},
      {"16-character --name",
       {"--title", "t", "--stub", stub, "--name", "ABCDEFGHIJKLMNOP", "--store", ok},
       "longer than 15",
       1},
      {"empty --name", {"--title", "t", "--stub", stub, "--name", "", "--store", ok}, "non-empty name", 2},
      {"slash in --name", {"--title", "t", "--stub", stub, "--name", "../x", "--store", ok}, "path separator", 1},
      {"backslash in --name", {"--title", "t", "--stub", stub, "--name", "..\\x", "--store", ok}, "path separator", 1},
      {"dot --name", {"--title", "t", "--stub", stub, "--name", ".", "--store", ok}, "not a file name", 1},
      {"dot-dot --name", {"--title", "t", "--stub", stub, "--name", "..", "--store", ok}, "not a file name", 1},
      {"control character in --name",
       {"--title", "t", "--stub", stub, "--name", "a\nb", "--store", ok},
       "control character",
       1},
      {"title with a newline", {"--title", "two\nlines", "--stub", stub, "--store", ok}, "control character", 1},
      {"title with an escape", {"--title", "\x1b[31mred", "--stub", stub, "--store", ok}, "control character", 1},
      {"title of 256 bytes", {"--title", std::string(256, 'T'), "--stub", stub, "--store", ok}, "at most 255", 1},
      {"title not UTF-8", {"--title", "caf\xe9", "--stub", stub, "--store", ok}, "not valid UTF-8 (byte 0xe9", 1},
      {"title the code page lacks",
       {"--title", "Setup \xe4\xb8\xad", "--stub", stub, "--store", ok},
       "lacks: U+4E2D '\xe4\xb8\xad' at character 7",
       1},
      {"no setup entry", {"--title", "t", "--stub", stub, "--store", ok}, "no --setup entry", 1},
      {"setup that is plain text",
       {"--title", "t", "--stub", stub, "--setup", ok},
       "--setup " + ok + ": the setup program is neither an ELF program nor a script starting with '#!'",
       1},
      {"setup script behind a byte-order mark",
       {"--title", "t", "--stub", stub, "--setup", bom_script},
       "byte-order mark before '#!'",
       1},
      {"setup for another machine",
       {"--title", "t", "--stub", stub, "--setup", foreign_elf},
       "is an ELF program for " + foreign_machine + ", the stub runs on",
       1},
      {"empty setup", {"--title", "t", "--stub", stub, "--setup", file("empty.sh", "")}, "is empty", 1},
      {"read-me the code page lacks",
       {"--title", "t", "--stub", stub, "--readme", cjk_readme, "--setup", script},
       "lacks: U+4E2D '\xe4\xb8\xad' at line 2, column 3",
       1},
      {"-o naming the stub", {"--title", "t", "--stub", path("out-stub"), "--setup", script}, "is the stub", 1},
      {"missing input", {"--title", "t", "--stub", stub, "--store", path("absent")}, "No such file", 1},
      {"folder as input", {"--title", "t", "--stub", stub, "--store", path("dir")}, "not a regular file", 1},
      {"no entries", {"--title", "t", "--stub", stub}, "no entries", 1},
      {"no title", {"--stub", stub, "--store", ok}, "--title TEXT is required", 2},
      {"--name without entry",
       {"--title", "t", "--stub", stub, "--store", ok, "--name", "X"},
       "not followed by an entry option",
       2},
      {"two --name in a row",
       {"--title", "t", "--stub", stub, "--name", "X", "--name", "Y", "--store", ok},
       "follows another --name",
       2},
      {"unknown option", {"--title", "t", "--stub", stub, "--bogus", ok}, "unknown or ambiguous option '--bogus'", 2},
      {"ambiguous abbreviation", {"--title", "t", "--stub", stub, "--s", ok}, "ambiguous option '--s'", 2},
      {"stray argument", {"--title", "t", "--stub", stub, "--store", ok, "extra"}, "unexpected argument", 2},
      {"bad --jobs", {"--title", "t", "--stub", stub, "-j", "0", "--store", ok}, "--jobs takes a number", 2},
      {"stub that is no ELF",
       {"--title", "t", "--stub", path("not-elf"), "--store", ok},
       "neither an ELF executable nor an installer",
       1},
      {"stub with junk after its ELF",
       {"--title", "t", "--stub", path("elf-with-junk"), "--store", ok},
       "64 bytes after its ELF image",
       1},
      {"missing stub", {"--title", "t", "--stub", path("no-stub"), "--store", ok}, "No such file", 1},
  };
  // Taken after the table is built, because building it writes another input, empty.sh. From here
  // on a change in the folder can come only from the packer.
  const auto before = names_in(m_dir);
  for (const Refusal& c : cases) {
    // The label selects the output path for this one case, so rewording it in the table without
    // changing it here would make the case test something else.
    const bool out_is_stub = std::string(c.label) == "-o naming the stub";
    std::vector<std::string> args{"create", "-o", path(out_is_stub ? "out-stub" : "out")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = run_pack(args);
    EXPECT_EQ(result.status, c.status) << c.label << ": " << result.err;
    EXPECT_NE(result.err.find("quorin-pack: "), std::string::npos) << c.label;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.label << ": " << result.err;
    // Comparing the complete list of names catches a forgotten temporary file as well as an
    // unwanted output.
    EXPECT_EQ(names_in(m_dir), before) << c.label << ": something was left behind";
  }
}

TEST_F(PackCreate, EntriesWhoseOffsetsWouldNotFit32BitsAreRefusedBeforeReading) {
  // Sparse files: their size is real but nothing is read before the refusal.
  const auto sparse = [&](const std::string& name, uint64_t size) {
    const std::string p = path(name);
    write_text(p, "");
    fs::resize_file(p, size);
    return p;
  };
  // 0x100000000 is 4294967296, one more than the largest value of 32 bits, so this file is too
  // large for an entry by itself.
  const std::string huge = sparse("huge", 0x100000000ull);
  const std::string half1 = sparse("half1", 0x80000000ull);
  const std::string half2 = sparse("half2", 0x80000000ull);
  const std::string stub = bare_stub_path();
  RunResult one = create(path("out"), {"--store", huge});
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.err.find("more than an entry can hold"), std::string::npos) << one.err;
  // Each half is 2147483648 bytes and fits alone, but together they reach 4294967296. The total
  // has to be checked as well as the single sizes.
  RunResult two = create(path("out"), {"--store", half1, "--store", half2});
  EXPECT_EQ(two.status, 1);
  EXPECT_NE(two.err.find("would not fit 32 bits"), std::string::npos) << two.err;
  // Just under 4 GiB can be stored but not compressed: the encoder needs headroom.
  const std::string almost = sparse("almost", 0xFFFFFFFFull);
  // The same file would pass the size limit for --store, so this shows a separate, lower limit for
  // compressing.
  RunResult three = create(path("out"), {"--expand", almost});
  EXPECT_EQ(three.status, 1);
  EXPECT_NE(three.err.find("more than can be compressed"), std::string::npos) << three.err;
  // The installer expands at most 2 GiB - 1 bytes an entry, whatever the codec.
  for (const char* codec : {"szdd", "zstd"}) {
    // half1 is 2147483648 bytes, just one over the limit of 2147483647 named in the message, so an
    // off-by-one in the comparison would show here.
    RunResult four = create(path("out"), {"--codec", codec, "--expand", half1});
    EXPECT_EQ(four.status, 1) << codec;
    EXPECT_NE(four.err.find("more than the installer can expand (2147483647); use --store"), std::string::npos)
        << four.err;
  }
  EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(PackCreate, AFailedRunKeepsThePreviousOutputAndReplacesALinkNotItsTarget) {
  ASSERT_EQ(create(path("out"), sample()).status, 0);
  const auto good = read_bytes(path("out"));
  // The missing input makes the run fail while a good installer already has the output's name.
  EXPECT_EQ(create(path("out"), {"--store", path("absent")}).status, 1);
  EXPECT_EQ(read_bytes(path("out")), good) << "a failure must not touch the existing output";

  const std::string victim = file("victim", "keep me");
  fs::create_symlink(victim, path("link"));
  ASSERT_EQ(create(path("link"), sample()).status, 0);
  EXPECT_EQ(read_text(victim), "keep me");
  // The link itself gives way to a regular file. Writing through it would have destroyed the
  // victim, a file the user did not name.
  EXPECT_FALSE(fs::is_symlink(path("link")));
  // The inputs and options are the same as for the first output, so the bytes are too; the
  // output's name has no influence on them.
  EXPECT_EQ(read_bytes(path("link")), good);
}

TEST_F(PackCreate, DefaultStubIsFoundBesideThePackerOrInItsLibraryFolder) {
  fs::create_directories(path("a"));
  // Running a copy in a folder of its own puts the test in control of what lies beside the packer,
  // which is where the search for a stub begins.
  fs::copy_file(pack_binary(), path("a/quorin-pack"));
  fs::permissions(path("a/quorin-pack"), fs::perms::owner_all);
  const std::string input = setup_script();
  const auto run_copy = [&](const std::string& packer) {
    // No --stub is given, unlike in the other tests, since finding one is what is under test.
    return run({packer, "create", "-o", path("out"), "--title", "t", "--setup", input});
  };
  RunResult none = run_copy(path("a/quorin-pack"));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no " + pack::own_arch() + " stub found"), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("use --stub"), std::string::npos) << none.err;

  // The library folder is looked for relative to the packer: for bin/quorin-pack it is
  // lib/quorin-sfx under the same parent, with a subfolder for the architecture.
  fs::create_directories(path("lib/quorin-sfx/" + pack::own_arch()));
  fs::copy_file(bare_stub_path(), path("lib/quorin-sfx/" + pack::own_arch() + "/quorin-extractor"));
  fs::create_directories(path("bin"));
  fs::copy_file(pack_binary(), path("bin/quorin-pack"));
  fs::permissions(path("bin/quorin-pack"), fs::perms::owner_all);
  RunResult installed = run_copy(path("bin/quorin-pack"));
  EXPECT_EQ(installed.status, 0) << installed.err;

  // A stub beside the packer wins over the library folder.
  write_text(path("bin/quorin-extractor"), "not an ELF");
  RunResult beside = run_copy(path("bin/quorin-pack"));
  EXPECT_EQ(beside.status, 1);
  EXPECT_NE(beside.err.find(path("bin/quorin-extractor")), std::string::npos) << beside.err;
}

TEST_F(PackCreate, PayloadCommandWritesTheSameResourcesCreateBinds) {
  const auto entries = sample();
  // Neither payload nor payload/sub exists yet, so the command has to create both levels.
  std::vector<std::string> args{"payload", "-d", path("payload/sub"), "--title", "Demo"};
  args.insert(args.end(), entries.begin(), entries.end());
  const RunResult written = run_pack(args);
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(names_in(path("payload/sub")), (std::vector<std::string>{"FILEDATA.bin", "FILEINFO.bin", "TITLE.bin"}));
  ASSERT_EQ(create(path("out"), entries).status, 0);
  auto installer = pack::Installer::open(path("out"));
  ASSERT_TRUE(installer) << installer.error();
  // std::span has no equality operator, so the views are copied into vectors to be compared with
  // the file contents.
  const auto as_vector = [](std::span<const uint8_t> s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(read_bytes(path("payload/sub/FILEINFO.bin")), as_vector((*installer)->fileinfo()));
  EXPECT_EQ(read_bytes(path("payload/sub/FILEDATA.bin")), as_vector((*installer)->filedata()));
  EXPECT_EQ(read_bytes(path("payload/sub/TITLE.bin")), (std::vector<uint8_t>{'D', 'e', 'm', 'o', 0}));

  // README.TXT was written by sample() above, so the slash in the name is the one reason for this
  // refusal.
  const RunResult refused =
      run_pack({"payload", "-d", path("bad"), "--title", "t", "--name", "a/b", "--store", path("README.TXT")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(fs::exists(path("bad"))) << "a refused payload creates no folder";
}

TEST_F(PackCreate, HelpAndVersion) {
  const RunResult help = run_pack({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"create", "payload", "list", "verify", "extract", "--readme", "--compress", "--name"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  const RunResult version = run_pack({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quorin-pack ", 0), 0u) << version.out;
  const RunResult nothing = run_pack({});
  // Without a command there is nothing to do, which counts as wrong use just as an unknown command
  // does, and not as a request for help.
  EXPECT_EQ(nothing.status, 2);
  const RunResult unknown = run_pack({"explode"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown command 'explode'"), std::string::npos);
}

// Every option the help names, given to every command: each is either
// refused as not applying there or handled, never taken for something else.
TEST_F(PackCreate, EveryOptionACommandAcceptsIsHandled) {
  // The options are taken from the help text itself, so a newly documented one is covered without
  // a change here.
  const std::string help = run_pack({"--help"}).out;
  const std::regex option_pattern("--[a-z][a-z-]*");
  // A set, because the help may mention an option more than once.
  std::set<std::string> options;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option_pattern); it != std::sregex_iterator(); ++it)
    options.insert(it->str());
  // Guards the loops below: if the pattern stopped matching the help text, they would run over
  // nothing and pass.
  ASSERT_GT(options.size(), 15u) << help;
  const std::string absent = path("absent").string();
  for (const char* command : {"create", "payload", "list", "verify", "extract"}) {
    for (const std::string& option : options) {
      // The path after the option serves as its value or, where the option takes none, as the
      // command's argument. Most of these runs are expected to fail; what counts is how they do.
      const RunResult result = run_pack({command, option, absent});
      // 0 to 2 are the statuses the packer is expected to give, so any other value, as after a
      // crash, is a failure.
      EXPECT_TRUE(result.status >= 0 && result.status <= 2) << command << " " << option << ": " << result.status;
      EXPECT_EQ(result.err.find("not handled"), std::string::npos) << command << " " << option << ": " << result.err;
    }
  }
  EXPECT_FALSE(fs::exists(absent));
}

}  // namespace

namespace {

using namespace pack_test;

class PackCreateInputs : public PackTest {
 protected:
  // Unlike the helper of PackCreate this one has a fixed title, as these tests are about the input
  // files and the output path.
  RunResult create(const std::string& out, std::vector<std::string> entries) {
    std::vector<std::string> args{"create", "-o", out, "--title", "t", "--stub", bare_stub_path()};
    args.insert(args.end(), entries.begin(), entries.end());
    return run_pack(args);
  }
};

TEST_F(PackCreateInputs, OutputNamingAnInputIsRefusedBeforeAnythingIsWritten) {
  const std::string script = setup_script();
  const std::string readme = file("README.TXT", "read me\n");
  // Another name for the same file, so comparing path strings would not notice the clash; the
  // packer has to compare the files themselves.
  fs::create_hard_link(readme, path("same-inode"));
  struct Case {
    const char* label;
    std::string out;
    const char* message;
  };
  // A copy of the stub: a packer with this fault must not be able to reach a file outside the test.
  const std::string stub = file("stub", read_bytes(bare_stub_path()));
  // The stub's bytes and the folder listing are recorded before the first run. An output
  // overwritten in place would leave the names unchanged, so the contents are compared at the end
  // too.
  const auto stub_before = read_bytes(stub);
  const auto before = names_in(m_dir);
  const Case cases[] = {
      {"the setup script itself", script, "is the input of --setup"},
      {"a hard link to the read-me", path("same-inode"), "is the input of --readme"},
      {"the stub", stub, "is the stub"},
  };
  for (const Case& c : cases) {
    // All inputs are the same in the three runs; only -o changes, so each refusal is due to the
    // output path.
    const RunResult result =
        run_pack({"create", "-o", c.out, "--title", "t", "--stub", stub, "--readme", readme, "--setup", script});
    EXPECT_EQ(result.status, 1) << c.label;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.label << ": " << result.err;
    EXPECT_EQ(names_in(m_dir), before) << c.label;
  }
  EXPECT_EQ(read_text(script), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(read_text(readme), "read me\n");
  EXPECT_EQ(read_bytes(stub), stub_before);
}

// The read-me is shown as Windows-1252: UTF-8 is converted, and said so;
// bytes that are not UTF-8 are taken as Windows-1252 already.
TEST_F(PackCreateInputs, ReadmeIsStoredInTheCodePageTheInstallerShows) {
  struct Case {
    const char* label;
    std::string input, stored;
    bool converted;
  };
  // In the first case c3 a9 becomes e9 and e2 82 ac, the euro sign, becomes 80. Removing a
  // byte-order mark counts as a conversion although the text stays the same. Plain ASCII is the
  // same in both encodings, so nothing is reported for it.
  const Case cases[] = {
      {"UTF-8", "Caf\xc3\xa9 \xe2\x82\xac 5\r\n", "Caf\xe9 \x80 5\r\n", true},
      {"UTF-8 with a byte-order mark", "\xef\xbb\xbfplain\n", "plain\n", true},
      {"ASCII", "plain\n", "plain\n", false},
      {"Windows-1252 already", "Caf\xe9\n", "Caf\xe9\n", false},
  };
  for (const Case& c : cases) {
    const std::string out = path("out");
    const RunResult result = create(out, {"--readme", file("README.TXT", c.input), "--setup", setup_script()});
    ASSERT_EQ(result.status, 0) << c.label << ": " << result.err;
    // Compares the presence of the notice with the expected flag, so a notice that is printed
    // without need fails just as a missing one does.
    EXPECT_EQ(result.err.find("converted from UTF-8 to Windows-1252") != std::string::npos, c.converted)
        << c.label << ": " << result.err;
    // Removes what the previous case extracted, so that README.TXT is known to come from this
    // installer.
    fs::remove_all(path("x"));
    ASSERT_EQ(run_pack({"extract", out, path("x")}).status, 0) << c.label;
    EXPECT_EQ(read_text(path("x/README.TXT")), c.stored) << c.label;
  }
}

TEST_F(PackCreateInputs, ReadmeLongerThanTheDialogShowsIsWarnedAbout) {
  // 64000 bytes is the largest read-me shown in full, so it must pass without a warning; the run
  // below has one byte more.
  const RunResult fits =
      create(path("a"), {"--readme", file("A.TXT", std::string(64000, 'a')), "--setup", setup_script()});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.err.find("shows only"), std::string::npos) << fits.err;
  const RunResult over =
      create(path("b"), {"--readme", file("B.TXT", std::string(64001, 'b')), "--setup", setup_script()});
  // The long read-me is still packed, with status 0: the limit lies in what the dialog shows and
  // not in what an entry can hold.
  EXPECT_EQ(over.status, 0) << over.err;
  EXPECT_NE(over.err.find("warning: --readme " + path("B.TXT").string() +
                          ": the read-me is 64001 bytes; the dialog shows only the first 64000"),
            std::string::npos)
      << over.err;
}

}  // namespace
