// Real peers as oracles: msexpand and libmspack expand what the packer
// compresses; windres writes the stub resources the packer must keep and
// reads back the image it binds.
#include "file_table.h"
#include "installer.h"
#include "pack_test_support.h"

#include <gtest/gtest.h>
#include <mspack.h>

namespace {

using namespace pack_test;

// The name doubles as the input's file name, the base of the files handed to the peers and the
// label in failures, so it must be unique within the list.
struct Sample {
  std::string name;
  std::vector<uint8_t> data;
};

// Each size yields a text and a noise sample seeded with the size itself, so a failing N4097 can
// be rebuilt alone as noise_data(4097, 4097). The order matters, because the tests match packed
// entries to samples by index.
std::vector<Sample> samples() {
  std::vector<Sample> out;
  // The values around 4096 straddle the size of the SZDD window, and those up to 18 end at the
  // longest match one token can encode; 0 has to come back as an empty file.
  for (size_t size : {0, 1, 15, 16, 17, 18, 4095, 4096, 4097, 32767, 32768, 32769, 100000}) {
    out.push_back({"T" + std::to_string(size), text_data(size, static_cast<uint32_t>(size))});
    out.push_back({"N" + std::to_string(size), noise_data(size, static_cast<uint32_t>(size))});
  }
  out.push_back({"SPACES", std::vector<uint8_t>(9000, ' ')});  // the window's initial fill
  out.push_back({"ZEROS", std::vector<uint8_t>(70000, 0)});
  std::vector<uint8_t> mixed = text_data(20000, 9);
  const auto noise = noise_data(5000, 9);
  // The 5000 bytes of noise are longer than the 4096-byte window, so the text that resumes at
  // offset 12000 cannot refer back to the text that stopped at 7000.
  mixed.insert(mixed.begin() + 7000, noise.begin(), noise.end());
  mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 12000);  // repeats farther back than the window
  out.push_back({"MIXED", mixed});
  return out;
}

class PackPeers : public PackTest {
 protected:
  // Packs every sample as an --expand entry and returns each entry's SZDD bytes.
  std::vector<std::vector<uint8_t>> packed_entries(const std::vector<Sample>& inputs) {
    std::vector<std::string> args{"create", "-o", path("peers.run"), "--title", "t", "--stub", bare_stub_path()};
    for (const Sample& sample : inputs) args.insert(args.end(), {"--expand", file(sample.name, sample.data)});
    args.insert(args.end(), {"--setup", setup_script()});  // the last row, left out below
    const RunResult created = run_pack(args);
    EXPECT_EQ(created.status, 0) << created.err;
    auto installer = pack::Installer::open(path("peers.run"));
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this method must return
    // one. A failed open yields an empty list, which the callers' size check then stops on.
    EXPECT_TRUE(installer) << installer.error();
    std::vector<std::vector<uint8_t>> entries;
    if (!installer) return entries;
    const auto table = pack::read_table((*installer)->fileinfo(), (*installer)->filedata().size());
    for (const pack::Row& row : table.rows) {
      // Offset and size address the entry as stored, still compressed. The bytes are copied out
      // because the installer is closed when this method returns.
      const auto bytes = (*installer)->filedata().subspan(row.offset, row.size);
      entries.emplace_back(bytes.begin(), bytes.end());
    }
    // Drops the setup script's row, leaving one entry per sample; the guard is there because
    // pop_back on an empty vector is undefined.
    if (!entries.empty()) entries.pop_back();
    return entries;
  }
};

TEST_F(PackPeers, MsexpandRestoresEveryEntryByteExactly) {
  const auto inputs = samples();
  const auto entries = packed_entries(inputs);
  ASSERT_EQ(entries.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string compressed = file(inputs[i].name + ".sz", entries[i]);
    // Without file arguments msexpand works as a filter: the compressed file is its stdin, and the
    // expanded bytes are captured from stdout.
    const RunResult expanded = run({"/usr/bin/msexpand"}, compressed);
    ASSERT_EQ(expanded.status, 0) << inputs[i].name << ": " << expanded.err;
    // Built from iterators, so zero bytes in the data do not end the string early.
    EXPECT_EQ(expanded.out, std::string(inputs[i].data.begin(), inputs[i].data.end())) << inputs[i].name;
  }
}

TEST_F(PackPeers, LibmspackRestoresEveryEntryAndReadsTheHeader) {
  const auto inputs = samples();
  const auto entries = packed_entries(inputs);
  ASSERT_EQ(entries.size(), inputs.size());
  // A null system makes libmspack use its default file I/O, which is why plain file names can be
  // passed below.
  msszdd_decompressor* decompressor = mspack_create_szdd_decompressor(nullptr);
  ASSERT_NE(decompressor, nullptr);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string compressed = file(inputs[i].name + ".sz", entries[i]);
    const std::string expanded = path(inputs[i].name + ".out");
    msszddd_header* header = decompressor->open(decompressor, compressed.c_str());
    ASSERT_NE(header, nullptr) << inputs[i].name << ": error " << decompressor->last_error(decompressor);
    EXPECT_EQ(header->format, MSSZDD_FMT_NORMAL);
    EXPECT_EQ(static_cast<size_t>(header->length), inputs[i].data.size()) << inputs[i].name;
    EXPECT_EQ(header->missing_char, 0) << "entries expanded under their own name record no character";
    EXPECT_EQ(decompressor->extract(decompressor, header, expanded.c_str()), MSPACK_ERR_OK) << inputs[i].name;
    // The header belongs to this decompressor and must be closed through it, which also releases
    // the input file.
    decompressor->close(decompressor, header);
    EXPECT_EQ(read_bytes(expanded), inputs[i].data) << inputs[i].name;
  }
  mspack_destroy_szdd_decompressor(decompressor);
}

TEST_F(PackPeers, CompressedNameConventionRecordsTheReplacedCharacter) {
  const auto body = text_data(6000, 4);
  const std::string inf = file("SETUP.INF", body);
  const std::string dll = file("ctl3d.dll", body);
  const RunResult created =
      run_pack({"create", "-o", path("i"), "--title", "t", "--stub", bare_stub_path(), "--compress", inf, "--name",
                "HELP.HLP", "--compress", dll, "--setup", setup_script()});
  ASSERT_EQ(created.status, 0) << created.err;
  ASSERT_EQ(run_pack({"extract", path("i"), path("out")}).status, 0);
  EXPECT_EQ(names_in(path("out")), (std::vector<std::string>{"HELP.HL_", "SETUP.IN_", "setup-script.sh"}));

  msszdd_decompressor* decompressor = mspack_create_szdd_decompressor(nullptr);
  ASSERT_NE(decompressor, nullptr);
  const std::pair<const char*, char> expected[] = {{"out/SETUP.IN_", 'F'}, {"out/HELP.HL_", 'P'}};
  for (const auto& [name, last_char] : expected) {
    msszddd_header* header = decompressor->open(decompressor, path(name).c_str());
    ASSERT_NE(header, nullptr) << name;
    EXPECT_EQ(header->missing_char, last_char) << name;
    EXPECT_EQ(decompressor->extract(decompressor, header, path("expanded").c_str()), MSPACK_ERR_OK);
    decompressor->close(decompressor, header);
    EXPECT_EQ(read_bytes(path("expanded")), body) << name;
  }
  mspack_destroy_szdd_decompressor(decompressor);
  // msexpand agrees about the content of a kept-compressed entry.
  const RunResult expanded = run({"/usr/bin/msexpand"}, path("out/SETUP.IN_"));
  EXPECT_EQ(expanded.out, std::string(body.begin(), body.end()));
}

// A stub resource script as the resource engineer writes one: dialog 102,
// icon group 101, a string table, and an old payload the packer must replace.
const char kStubScript[] = R"(LANGUAGE 9, 2
101 ICON "tiny.ico"
102 DIALOG 0, 0, 320, 200
STYLE 0x80C80080
CAPTION "Setup"
FONT 8, "MS Sans Serif"
BEGIN
  LTEXT "Read me", -1, 10, 10, 300, 20
  EDITTEXT 1000, 10, 50, 300, 115, 0x0804 | 0x00200000
  DEFPUSHBUTTON "Continue", 1, 200, 175, 50, 14
  PUSHBUTTON "Cancel", 2, 260, 175, 50, 14
END
STRINGTABLE
BEGIN
  7 "kept string"
END
105 FILEINFO { 1L, "OLD" }
104 FILEDATA { "old data" }
106 TITLE { "Old title\0" }
)";

std::vector<uint8_t> tiny_icon() {
  // ICONDIR with one 1x1 32-bit entry; windres copies the image bytes as they are.
  std::vector<uint8_t> image(40 + 4 + 4, 0);
  // Fields of the 40-byte bitmap header: its own size, width 1, height 2, one plane, 32 bits per
  // pixel. Icons double the height to count colour and mask rows, so the single pixel takes 4
  // bytes of colour and 4 of mask, 48 bytes in all.
  image[0] = 40, image[4] = 1, image[8] = 2, image[12] = 1, image[14] = 32;
  std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0};
  const uint32_t size = static_cast<uint32_t>(image.size());
  // Little-endian, so a size of 48 is written as 48, 0, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) ico.push_back(static_cast<uint8_t>(size >> shift));
  // The image's offset in the file: 6 bytes of directory and one 16-byte entry make 22.
  for (uint8_t b : {22, 0, 0, 0}) ico.push_back(b);
  ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

TEST_F(PackPeers, StubResourcesFromWindresAreKeptAndThePayloadReplaced) {
  file("stub.rc", std::string(kStubScript));
  file("tiny.ico", tiny_icon());
  const RunResult compiled =
      run({"/usr/bin/i686-w64-mingw32-windres", "--preprocessor=cpp", "--preprocessor-arg=-nostdinc", "-c", "65001",
           "-I", m_dir.string(), "-J", "rc", "-O", "res", "-i", path("stub.rc"), "-o", path("stub.res")});
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  const auto stub_res = read_bytes(path("stub.res"));
  std::string why;
  const auto stub_image = res::Image::parse(stub_res, &why);
  ASSERT_TRUE(stub_image) << why;
  write_bytes(path("stub.run"), pack::assemble_installer(read_bytes(bare_stub_path()), stub_res));

  const RunResult created =
      run_pack({"create", "-o", path("out.run"), "--title", "New title", "--stub", path("stub.run"), "--readme",
                file("README.TXT", "hello\n"), "--setup", setup_script()});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.err.find("dialog"), std::string::npos) << "the stub has its dialog: " << created.err;
  auto installer = pack::Installer::open(path("out.run"));
  ASSERT_TRUE(installer) << installer.error();
  const res::Image& image = (*installer)->image();

  // Everything but the payload is carried over byte for byte.
  size_t kept = 0;
  for (const res::Entry& entry : stub_image->entries()) {
    // The script's payload types have names, while icons, dialogs and string tables have ordinal
    // types, so skipping named types leaves what must survive.
    if (!entry.type.is_ordinal) continue;
    const res::Entry* copy = image.find(entry.type, entry.name, entry.language);
    ASSERT_NE(copy, nullptr) << entry.type.to_string() << "/" << entry.name.to_string();
    EXPECT_EQ(copy->language, entry.language);
    EXPECT_TRUE(std::ranges::equal(copy->data, entry.data)) << entry.type.to_string() << "/" << entry.name.to_string();
    ++kept;
  }
  // Without this, a parse that found no ordinal entries would let the loop above pass with nothing
  // compared.
  EXPECT_GE(kept, 4u) << "icon, icon group, dialog and string table";
  int payload_types = 0;
  // Counts entries with a named type; old payload entries left beside the new ones would give more
  // than three.
  for (const res::Entry& entry : image.entries()) payload_types += !entry.type.is_ordinal;
  EXPECT_EQ(payload_types, 3);
  const auto title = (*installer)->title();
  // The explicit length keeps the closing NUL: nine characters and the terminator make 10.
  EXPECT_EQ(std::string(title.begin(), title.end()), std::string("New title\0", 10));
  EXPECT_EQ(run_pack({"verify", path("out.run")}).status, 0);

  // windres reads the bound image back and sees the new payload.
  const auto bytes = read_bytes(path("out.run"));
  // The resource image runs from image_offset up to the trailer. The ELF before it and the trailer
  // after it are not part of a .res file, so windres gets only the middle.
  const auto begin = bytes.begin() + static_cast<ptrdiff_t>((*installer)->image_offset());
  write_bytes(path("bound.res"), std::vector<uint8_t>(begin, bytes.end() - res::kTrailerSize));
  const RunResult decompiled = run(
      {"/usr/bin/i686-w64-mingw32-windres", "-J", "res", "-O", "rc", "-i", path("bound.res"), "-o", path("bound.rc")});
  ASSERT_EQ(decompiled.status, 0) << decompiled.err;
  const std::string rc = read_text(path("bound.rc"));
  for (const char* word : {"FILEINFO", "FILEDATA", "TITLE", "102 DIALOG", "Continue", "kept string"})
    EXPECT_NE(rc.find(word), std::string::npos) << word << " in:\n" << rc;
  EXPECT_EQ(rc.find("Old title"), std::string::npos) << rc;
}

}  // namespace
