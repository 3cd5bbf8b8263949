// The template parser on windres output and on hand-made edge cases.
#include "res/res_image.h"
#include "test_dialogs.h"
#include "dialog/dialog_template.h"
#include "window_test_support.h"

namespace window_test {
namespace {

using platform::dialog::DialogTemplate;
using platform::dialog::parse_dialog_template;

// Looks up a dialog resource (type 5) by its ordinal and returns its bytes, or an empty vector on
// failure. An empty image returns without a failed expectation, so the caller has to check. The
// bytes are copied because the parsed image they come from ends with this function.
std::vector<uint8_t> compiled_template(int id) {
  std::vector<uint8_t> image = test_dialog_bytes();
  if (image.empty()) return {};
  auto parsed = res::Image::parse(image, nullptr);
  EXPECT_TRUE(parsed);
  if (!parsed) return {};
  const res::Entry* entry = parsed->find(res::Id::from_ordinal(5), res::Id::from_ordinal((uint16_t)id));
  EXPECT_NE(entry, nullptr) << id;
  if (!entry) return {};
  return std::vector<uint8_t>(entry->bytes().begin(), entry->bytes().end());
}

// Little-endian writer for hand-made templates.
struct Bytes {
  std::vector<uint8_t> b;
  // Low byte first: 0x1234 is stored as 34 12. Each writer returns the object, so that a chain of
  // calls reads in the order of the fields.
  Bytes& u16(uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) { return u16((uint16_t)v).u16((uint16_t)(v >> 16)); }
  // The terminator is written too, so an empty string is a single zero word.
  Bytes& str(const char16_t* s) {
    for (; *s; ++s) u16(*s);
    return u16(0);
  }
  // Items start on a 4-byte boundary counted from the start of the template, which is offset 0 of
  // this buffer.
  Bytes& align() {
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
};

TEST(DialogTemplateTest, ReadsTheClassicTemplateWindresWrites) {
  std::vector<uint8_t> bytes = compiled_template(IDD_TEST_README);
  ASSERT_FALSE(bytes.empty());
  auto t = parse_dialog_template(bytes, nullptr);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->extended);
  // The style includes DS_SETFONT (0x40), which is what announces the point size and face checked
  // below.
  EXPECT_EQ(t->style, 0x80C800C4u);
  EXPECT_EQ(t->cx, 317);
  EXPECT_EQ(t->cy, 197);
  EXPECT_EQ(t->title, "Test Setup");
  EXPECT_TRUE(t->has_font);
  EXPECT_EQ(t->point_size, 8);
  EXPECT_EQ(t->face, "MS Sans Serif");
  ASSERT_EQ(t->items.size(), 5u);
  // The classic format stores ids in 16 bits, so the -1 of a static is 0xFFFF in the data and has
  // to come back sign-extended.
  EXPECT_EQ(t->items[0].id, -1);
  EXPECT_TRUE(t->items[0].window_class.is_ordinal);
  EXPECT_EQ(t->items[0].window_class.ordinal, 0x82);
  EXPECT_EQ(t->items[2].id, 1000);
  EXPECT_EQ(t->items[2].style, 0x50A10804u);
  EXPECT_EQ(t->items[2].window_class.ordinal, 0x81);
  EXPECT_EQ(t->items[3].style, 0x50010001u);
  EXPECT_EQ(t->items[3].title.text, "Continue");
  EXPECT_EQ(t->items[4].id, 2);
}

TEST(DialogTemplateTest, WindresTextStaticsCarryTheLayersAlignmentStyles) {
  auto t = parse_dialog_template(compiled_template(IDD_TEST_ALIGNED), nullptr);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->items.size(), 3u);
  const uint32_t expected[] = {SS_LEFT, SS_CENTER, SS_RIGHT};
  // The mask drops the other style bits, leaving only the static's type to compare.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(t->items[i].style & SS_TYPEMASK, expected[i]) << t->items[i].title.text;
}

TEST(DialogTemplateTest, ReadsTheExtendedTemplateWindresWrites) {
  std::vector<uint8_t> bytes = compiled_template(IDD_TEST_EXTENDED);
  ASSERT_FALSE(bytes.empty());
  auto t = parse_dialog_template(bytes, nullptr);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->extended);
  EXPECT_EQ(t->x, 10);
  EXPECT_EQ(t->y, 20);
  EXPECT_EQ(t->point_size, 9);
  EXPECT_EQ(t->weight, 700);
  EXPECT_TRUE(t->italic);
  EXPECT_EQ(t->face, "Tahoma");
  ASSERT_EQ(t->items.size(), 4u);
  // Here the class is spelled out as a string, where the classic template above uses an ordinal;
  // both forms have to be read.
  EXPECT_FALSE(t->items[0].window_class.is_ordinal);
  EXPECT_EQ(t->items[0].window_class.text, "STATIC");
  EXPECT_EQ(t->items[0].id, 1003);
}

// Relies on the parser needing the data through its very last byte. If a template ended in
// padding, the cut just before it would still parse and the test would fail.
TEST(DialogTemplateTest, EveryShorterPrefixOfARealTemplateIsRejected) {
  for (int id : {IDD_TEST_README, IDD_TEST_EXTENDED, IDD_TEST_KEYS}) {
    std::vector<uint8_t> bytes = compiled_template(id);
    ASSERT_FALSE(bytes.empty()) << id;
    // The whole template has to parse first, or the rejections below would prove nothing.
    ASSERT_TRUE(parse_dialog_template(bytes, nullptr)) << id;
    for (size_t n = 0; n < bytes.size(); ++n) {
      // A copy of exactly n bytes, so that a read past the end is caught by ASan.
      std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + n);
      std::string error;
      EXPECT_FALSE(parse_dialog_template(prefix, &error)) << "template " << id << " cut to " << n << " bytes";
      // The empty prefix must be rejected as well, but no message is asked of it.
      if (n > 0) {
        EXPECT_FALSE(error.empty());
      }
    }
  }
}

TEST(DialogTemplateTest, ClassicCreationDataCountsItsOwnSizeWord) {
  // Builds a template with one item. The header takes 18 bytes and the three empty fields 6, so
  // the item starts at offset 24, already aligned. The size word and the number of data bytes are
  // separate arguments so that they can disagree.
  auto build = [](uint16_t size_word, size_t data_bytes) {
    Bytes t;
    t.u32(0x80000000).u32(0).u16(1).u16(0).u16(0).u16(10).u16(10);  // style, exstyle, 1 item, rect
    t.u16(0).u16(0).str(u"");                                       // no menu, default class, no title
    t.align().u32(0x50000000).u32(0).u16(1).u16(1).u16(5).u16(5).u16(7);
    // 0xFFFF says that an ordinal follows instead of a string.
    t.u16(0xFFFF).u16(0x0082).u16(0xFFFF).u16(0x0065);  // STATIC, title by ordinal
    t.u16(size_word);
    for (size_t i = 0; i < data_bytes; ++i) t.b.push_back((uint8_t)(0xA0 + i));
    return t.b;
  };
  // 6 is the 2 bytes of the size word plus 4 of data, and only those 4 come back as creation data.
  auto with_data = parse_dialog_template(build(6, 4), nullptr);
  ASSERT_TRUE(with_data);
  ASSERT_EQ(with_data->items.size(), 1u);
  EXPECT_EQ(with_data->items[0].creation_data, (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_TRUE(with_data->items[0].title.is_ordinal);
  EXPECT_EQ(with_data->items[0].title.ordinal, 0x65);
  EXPECT_FALSE(parse_dialog_template(build(1, 0), nullptr));  // smaller than the size word itself
  EXPECT_FALSE(parse_dialog_template(build(8, 4), nullptr));  // claims more than there is
  // Zero means no creation data and is valid, unlike 1.
  EXPECT_TRUE(parse_dialog_template(build(0, 0), nullptr));
}

TEST(DialogTemplateTest, ItemCountBeyondTheDataIsRejected) {
  Bytes t;
  // The header promises 65535 items, but the data ends right after the empty title.
  t.u32(0x80000000).u32(0).u16(0xFFFF).u16(0).u16(0).u16(10).u16(10).u16(0).u16(0).u16(0);
  std::string error;
  EXPECT_FALSE(parse_dialog_template(t.b, &error));
  EXPECT_FALSE(error.empty());
}

// The result has one byte for each character, not for each UTF-16 unit: the four units with the
// surrogate pair give three bytes.
TEST(DialogTemplateTest, Utf16BecomesWindows1252AndTheRestAQuestionMark) {
  struct Case {
    std::vector<uint16_t> units;
    std::string ansi;
  };
  const Case cases[] = {
      {{'A', 'z', ' '}, "Az "},
      {{0x00E9, 0x00A0, 0x00FF}, "\xE9\xA0\xFF"},              // Latin-1 maps onto itself
      {{0x20AC, 0x2122, 0x0152, 0x201C}, "\x80\x99\x8C\x93"},  // the code page's 0x80-0x9F
      {{0x0081, 0x008D}, "??"},                                // C1 controls have no place in it
      {{0x4E2D, 0xD83D, 0xDE00, 'x'}, "??x"},                  // a surrogate pair is one character
      {{0xD800}, "?"},                                         // a lone surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(platform::dialog::utf16_to_ansi(c.units), c.ansi);
}

}  // namespace
}  // namespace window_test
