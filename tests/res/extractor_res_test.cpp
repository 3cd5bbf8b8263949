// The extractor's compiled resources, field by field, and the extractors the
// build binds from them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "payload/format.h"
#include "project_dirs.h"
#include "res/res_image.h"
#include "support.h"

namespace {

using res::Id;
using restest::Bytes;
namespace fs = std::filesystem;

// Parses the compiled resource file and compares its entries with their sources: a dialog with
// literal values, icons with the .ico file, payload entries with the files they were made from.
// The fixture loads and parses the file before each of its tests and looks entries up under this
// one language. It also keeps the raw bytes, which the last test compares with the image inside
// the bound programs. A bounds-checked reader walks the dialog template in field order, so each
// read depends on the ones before it.
constexpr uint16_t kUK = 2057;

using quorin::test::build_dir;

// Reads a classic dialog template, checking every read against its end.
class TemplateReader {
 public:
  // Only a view is kept, so the bytes must outlive the reader.
  explicit TemplateReader(std::span<const uint8_t> data) : m_data(data) {}
  uint16_t u16() {
    // Checked before the read; the exception makes a short template fail the test instead of
    // reading past its end.
    if (m_pos + 2 > m_data.size()) throw std::out_of_range("template ends early");
    // Low byte first: 09 08 gives 0x0809, which is 2057.
    uint16_t v = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return v;
  }
  uint32_t u32() {
    // A statement of its own, because two u16 calls in one expression could run in either order.
    // The words 0x00C4 and 0x80C8 give 0x80C800C4.
    uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  // Reads 16-bit units up to and including the zero, which is not returned. A string without its
  // zero runs into the end check.
  std::string text() {
    std::string s;
    for (uint16_t c = u16(); c != 0; c = u16()) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return s;
  }
  // "" for none, "#N" for an ordinal, else the string.
  std::string sz_or_ord() {
    uint16_t first = u16();
    if (first == 0) return "";
    // The ordinal is the next word: FFFF 0080 gives "#128".
    if (first == 0xFFFF) return "#" + std::to_string(u16());
    // The word just read is already the first character, so step back and let text read it again.
    m_pos -= 2;
    return text();
  }
  // Rounds up to a multiple of four from the template's start: 45 becomes 48, 48 stays. It may
  // pass the end; the next read catches that.
  void align_dword() { m_pos = (m_pos + 3) & ~size_t{3}; }
  size_t pos() const { return m_pos; }

 private:
  std::span<const uint8_t> m_data;
  size_t m_pos = 0;
};

class ExtractorRes : public ::testing::Test {
 protected:
  void SetUp() override {
    // After a skip or a failed assertion in SetUp, googletest does not run the test body, so the
    // tests can count on a parsed image.
    SKIP_WITHOUT_WINDRES();
    const fs::path path = build_dir() / "res" / "extractor.res";
    ASSERT_TRUE(fs::exists(path)) << path << " is built with windres present";
    m_bytes = restest::read_bytes(path);
    std::string why;
    auto image = res::Image::parse(m_bytes, &why);
    ASSERT_TRUE(image) << why;
    m_image = std::move(*image);
  }
  // Gives null when the entry is absent in this language, so callers assert on the result before
  // using it.
  const res::Entry* find(const Id& type, const Id& name) { return m_image.find(type, name, kUK); }

  Bytes m_bytes;
  res::Image m_image;
};

TEST_F(ExtractorRes, EveryEntryIsEnglishUK) {
  // Without this, an image with no entries would pass the loop unnoticed.
  ASSERT_FALSE(m_image.entries().empty());
  for (const res::Entry& e : m_image.entries()) {
    EXPECT_EQ(e.language, kUK) << e.type.to_string() << "/" << e.name.to_string();
  }
}

TEST_F(ExtractorRes, ReadmeDialogTemplateIsExact) {
  const res::Entry* dialog = find(Id::from_ordinal(res::kTypeDialog), Id::from_ordinal(102));
  ASSERT_NE(dialog, nullptr);
  TemplateReader r(dialog->data);
  const uint32_t style = r.u32();
  // An extended template starts with version 1 and signature 0xFFFF, which read together as this
  // value; its fields lie in another order.
  ASSERT_NE(style, 0xFFFF0001u) << "an extended template";
  EXPECT_EQ(style, 0x80C800C4u);
  EXPECT_EQ(r.u32(), 0u);  // extended style
  const uint16_t count = r.u16();
  // Must stop the test on a mismatch, since the count bounds the loop over the five expected
  // controls.
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(r.i16(), 0);
  EXPECT_EQ(r.i16(), 0);
  EXPECT_EQ(r.i16(), 317);
  EXPECT_EQ(r.i16(), 197);
  EXPECT_EQ(r.sz_or_ord(), "");  // no menu
  EXPECT_EQ(r.sz_or_ord(), "");  // the default dialog class
  EXPECT_EQ(r.text(), "Quorin Setup");
  // The font's point size and name are present only because the style contains DS_SETFONT, 0x40.
  EXPECT_EQ(r.u16(), 8u);
  EXPECT_EQ(r.text(), "MS Sans Serif");

  struct Control {
    uint32_t style;
    int16_t x, y, cx, cy;
    uint16_t id;
    const char* cls;
    const char* text;
  };
  // In the class column #128 is a button, #129 an edit box and #130 a static text. The order
  // matters, as controls are compared by position.
  const Control expected[] = {
      {0x50020000, 10, 10, 300, 10, 0xFFFF, "#130",
       "This program will copy the installation files to your hard disk, then start the installation."},
      {0x50020000, 10, 25, 300, 20, 0xFFFF, "#130",
       "You may want to read the README file in the box below before installing. Click Continue to start the "
       "installation, or Cancel to quit without installing."},
      {0x50A10804, 10, 50, 300, 115, 1000, "#129", ""},
      {0x50010001, 205, 175, 50, 14, 1001, "#128", "Continue"},
      {0x50010000, 260, 175, 50, 14, 2, "#128", "Cancel"},
  };
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE("control " + std::to_string(i + 1));
    const Control& c = expected[i];
    // Controls start on four-byte boundaries, while the strings before them can end between two.
    // Without this step padding would be read as the style.
    r.align_dword();
    EXPECT_EQ(r.u32(), c.style);
    EXPECT_EQ(r.u32(), 0u);  // extended style
    EXPECT_EQ(r.i16(), c.x);
    EXPECT_EQ(r.i16(), c.y);
    EXPECT_EQ(r.i16(), c.cx);
    EXPECT_EQ(r.i16(), c.cy);
    EXPECT_EQ(r.u16(), c.id);
    EXPECT_EQ(r.sz_or_ord(), c.cls);
    EXPECT_EQ(r.sz_or_ord(), c.text);
    EXPECT_EQ(r.u16(), 0u);  // no creation data
  }
  // Nothing may follow the last control.
  EXPECT_EQ(r.pos(), dialog->data.size());
}

// The icon group lists the .ico's two images; each RT_ICON it names holds
// exactly that image's bytes.
TEST_F(ExtractorRes, IconGroupMatchesTheCommittedIcon) {
  const Bytes ico = restest::read_bytes(quorin::test::source_dir() / "res" / "extractor.ico");
  // These helpers do not check bounds, so the sizes are asserted before the offsets are used.
  auto u16 = [](const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); };
  auto u32 = [&](const uint8_t* p) { return u16(p) | (static_cast<uint32_t>(u16(p + 2)) << 16); };
  ASSERT_GE(ico.size(), 6u);
  const uint16_t images = u16(&ico[4]);
  ASSERT_EQ(images, 2u);
  // A 6-byte header, then 16 bytes an image: at least 38 bytes for two.
  ASSERT_GE(ico.size(), 6u + 16u * images);

  const res::Entry* group = find(Id::from_ordinal(res::kTypeGroupIcon), Id::from_ordinal(101));
  ASSERT_NE(group, nullptr);
  // Group entries take 14 bytes, not 16, because a two-byte icon id replaces the four-byte file
  // offset: 6 + 28 = 34.
  ASSERT_EQ(group->data.size(), 6u + 14u * images);
  const uint8_t* g = group->data.data();
  EXPECT_EQ(u16(g), 0u);
  EXPECT_EQ(u16(g + 2), 1u);
  EXPECT_EQ(u16(g + 4), images);

  const uint8_t sizes[] = {32, 16};
  for (uint16_t i = 0; i < images; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    // For the second image the group entry is at 20 and the .ico entry at 22.
    const uint8_t* ge = g + 6 + 14 * i;
    const uint8_t* ie = &ico[6 + 16 * i];
    EXPECT_EQ(ge[0], sizes[i]);
    EXPECT_EQ(ge[1], sizes[i]);
    EXPECT_EQ(ge[2], 16);  // colours
    EXPECT_EQ(ge[3], 0);
    EXPECT_EQ(u16(ge + 4), 1u);  // planes
    EXPECT_EQ(u16(ge + 6), 4u);  // bits a pixel
    EXPECT_EQ(Bytes(ge, ge + 8), Bytes(ie, ie + 8)) << "as the .ico's directory says";
    const uint32_t bytes = u32(ge + 8);
    const uint32_t ico_bytes = u32(ie + 8), ico_offset = u32(ie + 12);
    EXPECT_EQ(bytes, ico_bytes);
    // Added in 64 bits so that the sum cannot wrap; the iterators below depend on this bound.
    ASSERT_LE(uint64_t{ico_offset} + ico_bytes, ico.size());

    const uint16_t icon_id = u16(ge + 12);
    EXPECT_EQ(icon_id, i + 1) << "windres numbers the images from 1";
    const res::Entry* icon = find(Id::from_ordinal(res::kTypeIcon), Id::from_ordinal(icon_id));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->data.size(), bytes);
    EXPECT_EQ(Bytes(icon->data.begin(), icon->data.end()),
              Bytes(ico.begin() + ico_offset, ico.begin() + ico_offset + ico_bytes));
    // A BITMAPINFOHEADER of twice the height: the colour bitmap and its mask.
    ASSERT_GE(icon->data.size(), 40u);
    EXPECT_EQ(u32(icon->data.data()), 40u);
    EXPECT_EQ(u32(icon->data.data() + 4), sizes[i]);
    // 64 for the 32-pixel image, 32 for the 16-pixel one.
    EXPECT_EQ(u32(icon->data.data() + 8), 2u * sizes[i]);
  }
  // Counts icons over the whole image, so one that the group does not name is noticed too.
  size_t icons = 0;
  for (const res::Entry& e : m_image.entries()) icons += e.type.is_ordinal && e.type.ordinal == res::kTypeIcon;
  EXPECT_EQ(icons, images);
}

// The committed icon is what the committed script draws.
TEST(ExtractorIcon, IsWhatTheScriptDraws) {
  const std::string python = QUORIN_TEST_PYTHON;
  if (python.empty()) GTEST_SKIP() << "no python3";
  restest::TempDir dir;
  const fs::path source = quorin::test::source_dir() / "res";
  // Draws into a temporary directory, leaving the committed icon untouched for the comparison.
  auto result = restest::run({python, (source / "make_icon.py").string(), (dir / "drawn.ico").string()});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(restest::read_bytes(dir / "drawn.ico"), restest::read_bytes(source / "extractor.ico"));
}

TEST_F(ExtractorRes, PayloadResourcesHoldThePayloadFiles) {
  const fs::path payload = QUORIN_TEST_PAYLOAD_DIR;
  const std::pair<const char*, uint16_t> resources[] = {{payload::kFileInfoType, payload::kFileInfoId},
                                                        {payload::kFileDataType, payload::kFileDataId},
                                                        {payload::kTitleType, payload::kTitleId}};
  for (auto [type, id] : resources) {
    SCOPED_TRACE(type);
    const res::Entry* e = find(Id::from_name(type), Id::from_ordinal(id));
    ASSERT_NE(e, nullptr);
    // The resource type's name is also the file's: type plus ".bin".
    EXPECT_EQ(Bytes(e->data.begin(), e->data.end()), restest::read_bytes(payload / (std::string(type) + ".bin")));
  }
  // Seven in all, so an unexpected extra entry fails here.
  EXPECT_EQ(m_image.entries().size(), 3u + 1u + 2u + 1u);  // payload, dialog, icon images, icon group
}

// bin/NAME is the bare stub, then extractor.res, then a trailer that finds it.
TEST_F(ExtractorRes, BoundExtractorsAreBareStubPlusImage) {
  const std::pair<std::string, std::string> bound[] = {
      {"quorin-extractor", QUORIN_TEST_BARE_STUB},
      {"quorin-extractor-scripted", QUORIN_TEST_SCRIPTED_BARE_STUB},
  };
  for (const auto& [name, bare_path] : bound) {
    SCOPED_TRACE(name);
    // A program without a stub path is noted and passed over, and the loop still checks the other.
    if (bare_path.empty()) {
      std::cout << "[ NOTE ] no target for " << name << "; not checked\n";
      continue;
    }
    const fs::path out = build_dir() / "bin" / name;
    ASSERT_TRUE(fs::exists(out));
    const Bytes file = restest::read_bytes(out);
    const Bytes bare = restest::read_bytes(bare_path);
    std::string why;
    auto located = res::locate_image(file, &why);
    ASSERT_TRUE(located) << why;
    // The image must start right where the stub ends, with no padding between.
    EXPECT_EQ(located->image_offset, bare.size());
    EXPECT_TRUE(std::equal(bare.begin(), bare.end(), file.begin()));
    // Compared with the whole file as read in SetUp, not with a parsed and rewritten copy.
    EXPECT_EQ(Bytes(located->image.begin(), located->image.end()), m_bytes);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  }
}

}  // namespace
