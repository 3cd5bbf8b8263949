// quorin-pack verify and list on broken payloads and damaged installers.
#include "file_table.h"
#include "installer.h"
#include "pack_test_support.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

#include <gtest/gtest.h>

namespace {

using namespace pack_test;
using pack::encode_table;
using pack::make_row;
using pack::Payload;
using pack::Row;

// The encoded title ends in its own NUL; the tests that call pop_back on a title rely on that to
// produce an unterminated one.
std::vector<uint8_t> title_bytes(const std::string& text) { return pack::encode_title(text); }

std::vector<uint8_t> szdd_of(const std::vector<uint8_t>& data) { return szdd::encode(data); }

// A valid one-entry payload: the minimal installer, a setup program.
Payload minimal() {
  // The row records the compressed length, not that of the script, so a case that replaces or cuts
  // FILEDATA has to build its row again. Flag value 5 covers both SETUP and EXPAND: with
  // FIE_EXPAND alone no setup program is found, and with FIE_SETUP alone the entry is faulted as
  // stored compressed.
  Payload payload;
  payload.filedata = szdd_of(as_script(text_data(3000)));
  const Row rows[] = {make_row("SETUP.EXE", 0, static_cast<uint32_t>(payload.filedata.size()), 5)};
  payload.fileinfo = encode_table(rows);
  payload.title = title_bytes("Minimal");
  return payload;
}

class PackVerify : public PackTest {};

TEST_F(PackVerify, MinimalPayloadIsValid) {
  const RunResult result = run_pack({"verify", installer("ok", minimal())});
  EXPECT_EQ(result.status, 0) << result.err;
  // Empty error output also rules out warnings, which would leave the status at 0.
  EXPECT_EQ(result.err, "");
}

// The fault is looked for as a substring of the error output, so it may be just the telling part
// of a message. The label only identifies the case when an expectation fails.
struct Broken {
  const char* label;
  Payload payload;
  const char* fault;  // what verify must name
};

std::vector<Broken> broken_payloads() {
  std::vector<Broken> cases;
  // Each case damages a fresh minimal payload, so damage never adds up from one case to the next.
  // The change runs at once, inside this call, which is why the callers' lambdas may capture
  // locals by reference.
  const auto with = [&](const char* label, const char* fault, auto change) {
    Payload payload = minimal();
    change(payload);
    cases.push_back({label, std::move(payload), fault});
  };
  // Measured on a separate minimal payload; the rows built from it fit only because minimal()
  // gives the same length on each call.
  const uint32_t size = static_cast<uint32_t>(minimal().filedata.size());
  with("count 0", "entry count is 0", [](Payload& p) { p.fileinfo = encode_table(0, std::vector<Row>{}); });
  with("FILEINFO shorter than the count", "too short for the entry count", [](Payload& p) { p.fileinfo = {1, 0}; });
  with("rows past FILEINFO's end", "rows past its end", [&](Payload& p) {
    const Row rows[] = {make_row("SETUP.EXE", 0, size, 5)};
    // The explicit count overrides the number of rows given: the table claims two and holds one.
    p.fileinfo = encode_table(2, rows);
  });
  with("entry past FILEDATA", "past the end of FILEDATA", [&](Payload& p) {
    // Moving the offset to 1 while keeping the full size puts the end exactly one byte past
    // FILEDATA.
    const Row rows[] = {make_row("SETUP.EXE", 1, size, 5)};
    p.fileinfo = encode_table(rows);
  });
  with("offset + size wrapping 32 bits", "past the end of FILEDATA", [&](Payload& p) {
    // 0xFFFFFF00 + 0x108 is 0x100000008, which is 8 when cut to 32 bits. That would lie well
    // inside FILEDATA, so the bounds check passes this case only if it adds in a wider type or
    // compares without adding.
    const Row rows[] = {make_row("SETUP.EXE", 0xFFFFFF00u, 0x100 + 8, 5)};
    p.fileinfo = encode_table(rows);
  });
  with("name without NUL", "no NUL within its 16 bytes", [&](Payload& p) {
    // The name is exactly 16 characters long and fills its field, leaving no room for the NUL.
    const Row rows[] = {make_row("SETUPPROGRAM.EXE", 0, size, 5)};
    p.fileinfo = encode_table(rows);
  });
  with("empty name", "empty name", [&](Payload& p) {
    const Row rows[] = {make_row("", 0, size, 5)};
    p.fileinfo = encode_table(rows);
  });
  with("name leaving the folder", "path separator", [&](Payload& p) {
    const Row rows[] = {make_row("../../evil", 0, size, 5)};
    p.fileinfo = encode_table(rows);
  });
  with("TITLE without NUL", "TITLE has no terminating NUL", [](Payload& p) { p.title.pop_back(); });
  // The title create refuses, verify refuses too: one set of checks.
  with("TITLE with a control character", "TITLE holds a control character (byte 0x1b at position 2)",
       [](Payload& p) { p.title = {'T', 0x1B, '[', '2', 'J', 0}; });
  with("TITLE with a byte Windows-1252 leaves unassigned", "unassigned", [](Payload& p) { p.title = {'T', 0x81, 0}; });
  with("no SETUP row", "no entry is flagged SETUP", [&](Payload& p) {
    const Row rows[] = {make_row("SETUP.EXE", 0, size, pack::FIE_EXPAND)};
    p.fileinfo = encode_table(rows);
  });
  with("setup that is plain text", "entry 1 (SETUP.EXE): the setup program is neither an ELF program nor a script",
       [](Payload& p) {
         // The stream itself expands without error; only its content, text that was not passed
         // through as_script, is wrong. Verify has to judge the expanded bytes to see it.
         p.filedata = szdd_of(text_data(3000));
         const Row rows[] = {make_row("SETUP.EXE", 0, static_cast<uint32_t>(p.filedata.size()), 5)};
         p.fileinfo = encode_table(rows);
       });
  with("zstd setup that is plain text", "entry 1 (SETUP.EXE): the setup program is neither an ELF program nor a script",
       [](Payload& p) {
         p.filedata = zstd_entry::encode(text_data(3000));
         const Row rows[] = {make_row("SETUP.EXE", 0, static_cast<uint32_t>(p.filedata.size()), 5)};
         p.fileinfo = encode_table(rows);
       });
  with("setup script behind a byte-order mark",
       "entry 1 (SETUP.SH): the setup script begins with a UTF-8 byte-order mark", [](Payload& p) {
         // The mark's three bytes push "#!" away from the start of the file, where the kernel
         // looks for it. The script is stored uncompressed, hence FIE_SETUP without EXPAND.
         const std::string script = "\xef\xbb\xbf#!/bin/sh\nexit 0\n";
         p.filedata.assign(script.begin(), script.end());
         const Row rows[] = {make_row("SETUP.SH", 0, static_cast<uint32_t>(p.filedata.size()), pack::FIE_SETUP)};
         p.fileinfo = encode_table(rows);
       });
  with("setup for another machine", "entry 2 (SETUP): the setup program is an ELF program for", [&](Payload& p) {
    std::vector<uint8_t> elf = read_bytes(bare_stub_path());
    elf.resize(4096);
    // Byte 18 is the low byte of e_machine in a little-endian ELF header: 62 is x86-64 and 183 is
    // AArch64. Swapping one for the other gives a foreign program whichever of the two the stub
    // was built for.
    elf[18] = elf[18] == 62 ? 183 : 62;
    const std::vector<uint8_t> packed = szdd_of(elf);
    // Entry 1 stays a valid setup program, so the fault shows that a later row flagged SETUP is
    // checked as well. The second entry starts at offset size, where its bytes are appended below.
    const Row rows[] = {make_row("SETUP.EXE", 0, size, 5),
                        make_row("SETUP", size, static_cast<uint32_t>(packed.size()), 5)};
    p.filedata.insert(p.filedata.end(), packed.begin(), packed.end());
    p.fileinfo = encode_table(rows);
  });
  with("compressed setup not flagged EXPAND", "entry 1 (SETUP.EXE): the setup program is stored compressed",
       [&](Payload& p) {
         const Row rows[] = {make_row("SETUP.EXE", 0, size, pack::FIE_SETUP)};
         p.fileinfo = encode_table(rows);
       });
  with("EXPAND entry that is no SZDD file", "flagged EXPAND but neither an SZDD file nor a zstd frame",
       [](Payload& p) { p.filedata = text_data(p.filedata.size()); });
  with("SZDD entry cut short", "SZDD: ", [&](Payload& p) {
    p.filedata.resize(p.filedata.size() / 2);
    // The row shrinks with the data, so the bounds check passes and the decoder has to find the
    // missing half.
    const Row rows[] = {make_row("SETUP.EXE", 0, static_cast<uint32_t>(p.filedata.size()), 5)};
    p.fileinfo = encode_table(rows);
  });
  // Bytes 10 to 13 of an SZDD header hold the expanded length in little-endian order; this raises
  // the lowest one.
  with("SZDD header claiming more than the stream holds", "SZDD: ", [](Payload& p) { p.filedata[10] += 1; });
  with("unflagged SZDD entry that is damaged", "entry 2 (DOC.TX_): SZDD: ", [&](Payload& p) {
    std::vector<uint8_t> doc = szdd_of(text_data(5000, 7));
    doc.resize(doc.size() - 10);
    // DOC.TX_ has no flags at all, yet its SZDD data must still be decoded and its damage
    // reported.
    const Row rows[] = {make_row("SETUP.EXE", 0, size, 5),
                        make_row("DOC.TX_", size, static_cast<uint32_t>(doc.size()), 0)};
    p.filedata.insert(p.filedata.end(), doc.begin(), doc.end());
    p.fileinfo = encode_table(rows);
  });
  // zstd entries: each damage the decoder must catch, decided by a full decode.
  const auto zstd_case = [&](const char* label, const char* fault, auto damage) {
    // The row is built after the damage, so it always spans the damaged frame and the bounds check
    // cannot hide the decoder's fault. The content is plain text, which would fail as a setup
    // program anyway; it is the fault text, not the status, that proves the damage was seen.
    with(label, fault, [damage](Payload& p) {
      p.filedata = zstd_entry::encode(text_data(30000, 4));
      damage(p.filedata);
      const Row rows[] = {make_row("SETUP.EXE", 0, static_cast<uint32_t>(p.filedata.size()), 5)};
      p.fileinfo = encode_table(rows);
    });
  };
  zstd_case("zstd frame cut short", "zstd: the frame ends early", [](auto& f) { f.resize(f.size() / 2); });
  // A frame with a checksum ends in it, so flipping a bit of the last byte leaves the compressed
  // blocks intact.
  zstd_case("zstd frame with a bad checksum", "zstd: corrupt data or wrong checksum", [](auto& f) { f.back() ^= 1; });
  zstd_case("zstd frame with a byte after it", "zstd: the content differs", [](auto& f) { f.push_back(0); });
  zstd_case("zstd frame without content size", "zstd: the frame does not record its content size", [](auto& f) {
    // Descriptor 0x00 means no content size is recorded. Block header 0x19 is binary 11001: last
    // block, raw type, length 3.
    f = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x50, 0x19, 0x00, 0x00, 'a', 'b', 'c'};  // window 1 MiB, raw "abc"
  });
  zstd_case("zstd frame with a window over the limit", "zstd: the frame asks for a window over 128 MiB", [](auto& f) {
    // Descriptor 0xC0 announces an 8-byte content size, here 3, so the size is present and only
    // the window, 256 MiB, breaks a rule.
    f = {0x28, 0xB5, 0x2F, 0xFD, 0xC0, 0x90, 3, 0, 0, 0, 0, 0, 0, 0, 0x19, 0x00, 0x00, 'a', 'b', 'c'};  // 2^28
  });
  return cases;
}

// Unlike an unflagged SZDD entry, an unflagged zstd entry is not decoded: the frame has lost its
// last 3 bytes and verify must still pass.
TEST_F(PackVerify, AStoredZstdFileIsNotTakenForAnEntryToCheck) {
  Payload payload = minimal();
  auto archive = zstd_entry::encode(text_data(3000, 5));
  archive.resize(archive.size() - 3);  // a user's .zst file: what it holds is its own business
  const uint32_t at = static_cast<uint32_t>(payload.filedata.size());
  payload.filedata.insert(payload.filedata.end(), archive.begin(), archive.end());
  const Row rows[] = {make_row("SETUP.EXE", 0, at, 5),
                      make_row("DATA.ZST", at, static_cast<uint32_t>(archive.size()), 0)};
  payload.fileinfo = encode_table(rows);
  const RunResult result = run_pack({"verify", installer("i", payload)});
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(PackVerify, EveryBrokenInvariantFailsNamingTheFault) {
  for (const Broken& c : broken_payloads()) {
    const std::string file = installer("broken", c.payload);
    const RunResult result = run_pack({"verify", file});
    EXPECT_EQ(result.status, 1) << c.label;
    EXPECT_NE(result.err.find(c.fault), std::string::npos) << c.label << ": " << result.err;
    EXPECT_EQ(result.out.find("OK"), std::string::npos) << c.label;
  }
}

TEST_F(PackVerify, AllFaultsOfOnePayloadAreReported) {
  Payload payload = minimal();
  // Two bad rows and a bad title in one payload: verify must go on after the first fault. 1u << 30
  // is the 1073741824 in the expected message, and the second name fills all 16 bytes.
  const Row rows[] = {make_row("A", 0, 1u << 30, 1), make_row("ABCDEFGHIJKLMNOP", 0, 1, 0)};
  payload.fileinfo = encode_table(rows);
  payload.title.pop_back();
  const RunResult result = run_pack({"verify", installer("broken", payload)});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("entry 1 (A): offset 0 + size 1073741824"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("entry 2: name has no NUL"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("TITLE has no terminating NUL"), std::string::npos) << result.err;
}

TEST_F(PackVerify, WarningsDoNotFailAValidPayload) {
  Payload payload = minimal();
  // A read-me that is compressed but not flagged EXPAND: valid, yet the dialog would show SZDD bytes.
  const uint32_t size = static_cast<uint32_t>(payload.filedata.size());
  // Both rows point at the same bytes; verify accepts entries that overlap.
  const Row rows[] = {make_row("README.TXT", 0, size, pack::FIE_README), make_row("SETUP.EXE", 0, size, 5)};
  payload.fileinfo = encode_table(rows);
  const RunResult result = run_pack({"verify", installer("odd", payload)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("warning: entry 1 (README.TXT): README entry is compressed but not flagged EXPAND"),
            std::string::npos)
      << result.err;
}

TEST_F(PackVerify, AFileThatCannotBeOpenedIsNamedOnce) {
  const std::string missing = path("nosuchfile");
  const RunResult result = run_pack({"verify", missing});
  EXPECT_EQ(result.status, 1);
  // Comparing the whole output, not a substring, is what catches a path or reason printed twice.
  EXPECT_EQ(result.err, "quorin-pack: " + missing + ": No such file or directory\n");
}

TEST_F(PackVerify, DamagedInstallersFailWithAReason) {
  const std::vector<uint8_t> good = read_bytes(installer("good", minimal()));
  const size_t stub_size = read_bytes(bare_stub_path()).size();
  struct Damage {
    const char* label;
    std::vector<uint8_t> bytes;
  };
  // Works on a copy, so every case starts from the intact installer.
  const auto changed = [&](auto change) {
    std::vector<uint8_t> bytes = good;
    change(bytes);
    return bytes;
  };
  const Damage cases[] = {
      {"empty file", {}},
      {"shorter than a trailer", std::vector<uint8_t>(good.end() - 10, good.end())},
      {"bare stub, no trailer", read_bytes(bare_stub_path())},
      {"last byte cut", changed([](auto& b) { b.pop_back(); })},
      {"half of it cut", changed([](auto& b) { b.resize(b.size() / 2); })},
      {"image byte flipped", changed([&](auto& b) { b[stub_size + 40] ^= 0x01; })},
      {"payload byte flipped", changed([&](auto& b) { b[b.size() - 60] ^= 0x80; })},
      {"trailer magic damaged", changed([](auto& b) { b[b.size() - 32] ^= 0xFF; })},
      {"trailer offset damaged", changed([](auto& b) {
         for (size_t i = b.size() - 32; i < b.size(); ++i) b[i] = 0xFF;
       })},
      {"junk appended", changed([](auto& b) { b.push_back(0); })},
  };
  for (const Damage& c : cases) {
    const std::string file = path("damaged");
    write_bytes(file, c.bytes);
    const RunResult result = run_pack({"verify", file});
    EXPECT_EQ(result.status, 1) << c.label;
    EXPECT_NE(result.err.find("quorin-pack: " + file + ": "), std::string::npos) << c.label << ": " << result.err;
    // "quorin-pack: " is 13 characters, ": " is 2 and the newline 1, so 16 plus the path is a
    // message with an empty reason; anything longer has one.
    EXPECT_GT(result.err.size(), file.size() + 16) << c.label << ": a reason must follow";
    const RunResult listed = run_pack({"list", file});
    EXPECT_EQ(listed.status, 1) << c.label;
  }
}

TEST_F(PackVerify, ListShowsHostileNamesEscapedAndStillFails) {
  Payload payload = minimal();
  const uint32_t size = static_cast<uint32_t>(payload.filedata.size());
  // The first name is a terminal control sequence that would set the window title. The second row
  // starts at 7 with the full size, so it ends 7 bytes past FILEDATA and must be listed as
  // "(outside)".
  const Row rows[] = {make_row("\x1b]2;x\a", 0, size, 5), make_row("B", 7, size, 0)};
  payload.fileinfo = encode_table(rows);
  payload.title = {'T', 0x1B, '[', '2', 'J', 0};
  const RunResult listed = run_pack({"list", installer("hostile", payload)});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << "no raw escape reaches the terminal";
  // The doubled backslashes make this the visible text \x1b and \x07, not the bytes themselves.
  // List prints what it can of a faulty payload before failing.
  EXPECT_NE(listed.out.find("\\x1b]2;x\\x07"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Title: T\\x1b[2J"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("(outside)"), std::string::npos) << listed.out;
}

}  // namespace
