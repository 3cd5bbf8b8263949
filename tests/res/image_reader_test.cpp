// The reader against images that windres writes, and against hand-made
// malformed ones.
#include <gtest/gtest.h>

#include "res/res_image.h"
#include "support.h"

namespace {

using res::Id;
using res::Image;
using restest::Bytes;
using restest::bytes_of;

constexpr uint16_t kRcData = 10;
// The LANGUAGE lines of the script below turn into these values: the second number shifted left by
// ten bits, plus the first. LANGUAGE 9, 2 gives 2 * 1024 + 9 = 0x0809, and LANGUAGE 12, 1 gives
// 0x040C.
constexpr uint16_t kGerman = 0x0407, kFrench = 0x040C, kUK = 0x0809, kNeutral = 0;

// String and ordinal types and names, data of 0 to 5 bytes (every padding),
// one resource in three languages (one neutral) and one in two (none neutral).
const char* kFixtureRc = R"(
LANGUAGE 9, 2
105 FileInfo "one.bin"
ReadMe text "two.bin"
7 RCDATA "three.bin"
LANGUAGE 7, 1
7 RCDATA "four.bin"
LANGUAGE 0, 0
7 RCDATA "five.bin"
LANGUAGE 12, 1
8 RCDATA "zero.bin"
LANGUAGE 7, 1
8 RCDATA "eight.bin"
)";

// Compiles the script with windres anew for each test and parses the result. Each data file has a
// different length, so the data alone tells which entry was found.
class WindresImage : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_WINDRES();
    const std::pair<const char*, const char*> files[] = {{"one.bin", "1"},        {"two.bin", "22"},
                                                         {"three.bin", "333"},    {"four.bin", "4444"},
                                                         {"five.bin", "55555"},   {"zero.bin", ""},
                                                         {"eight.bin", "8888888"}};
    for (auto [name, text] : files) restest::write_text(m_dir / name, text);
    restest::write_text(m_dir / "fixture.rc", kFixtureRc);
    auto result = restest::compile_rc(m_dir / "fixture.rc", m_dir.path(), m_dir / "fixture.res");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    m_bytes = restest::read_bytes(m_dir / "fixture.res");
    std::string why;
    auto image = Image::parse(m_bytes, &why);
    ASSERT_TRUE(image) << why;
    m_image = std::move(*image);
  }

  // Gives the data of the entry that find picks, as text. A miss gives a marker text and not an
  // empty string, which would pass for the entry made from zero.bin.
  std::string data_of(const Id& type, const Id& name, std::optional<uint16_t> language = std::nullopt) {
    const res::Entry* e = m_image.find(type, name, language);
    if (!e) return "<none>";
    return std::string(e->data.begin(), e->data.end());
  }

  restest::TempDir m_dir;
  // Must stay unchanged while m_image is in use: the entries' data points into this buffer.
  Bytes m_bytes;
  Image m_image;
};

TEST_F(WindresImage, ReadsEveryEntryWithItsDataAndHeaderFields) {
  ASSERT_EQ(m_image.entries().size(), 7u);  // the leading empty entry is not one of them
  for (const res::Entry& e : m_image.entries()) {
    EXPECT_EQ(e.memory_flags, 0x1030) << e.type.to_string() << "/" << e.name.to_string();
    EXPECT_EQ(e.data_version, 0u);
    EXPECT_EQ(e.version, 0u);
    EXPECT_EQ(e.characteristics, 0u);
    // The data has to lie inside the parsed buffer itself. An entry without data still needs a
    // pointer within these bounds, and the end may equal the end of the buffer.
    EXPECT_GE(e.data.data(), m_bytes.data());
    EXPECT_LE(e.data.data() + e.data.size(), m_bytes.data() + m_bytes.size());
  }
  EXPECT_EQ(data_of(Id::from_name("FILEINFO"), Id::from_ordinal(105)), "1");
  EXPECT_EQ(data_of(Id::from_name("TEXT"), Id::from_name("README")), "22");
  EXPECT_EQ(data_of(Id::from_ordinal(kRcData), Id::from_ordinal(7), kUK), "333");
  EXPECT_EQ(data_of(Id::from_ordinal(kRcData), Id::from_ordinal(8), kFrench), "");
  const res::Entry* empty = m_image.find(Id::from_ordinal(kRcData), Id::from_ordinal(8), kFrench);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data.size(), 0u);
  EXPECT_EQ(empty->language, kFrench);
}

TEST_F(WindresImage, StringTypesAndNamesMatchInAnyCase) {
  for (const char* type : {"FILEINFO", "fileinfo", "FileInfo", "fILEiNFO"}) {
    EXPECT_EQ(data_of(Id::from_name(type), Id::from_ordinal(105)), "1") << type;
  }
  for (const char* name : {"README", "readme", "ReadMe"}) {
    EXPECT_EQ(data_of(Id::from_name("Text"), Id::from_name(name)), "22") << name;
  }
}

// Near misses must give null, not the closest entry. An ordinal and its digits as a string are
// different ids, and the script's RCDATA keyword is stored as ordinal 10, so the string RCDATA
// finds nothing.
TEST_F(WindresImage, RightTypeUnderAnotherIdOrRightIdUnderAnotherTypeIsNotFound) {
  struct Case {
    const char* what;
    Id type;
    Id name;
  };
  const Case cases[] = {
      {"FILEINFO under 104", Id::from_name("FILEINFO"), Id::from_ordinal(104)},
      {"FILEINFO under 106", Id::from_name("FILEINFO"), Id::from_ordinal(106)},
      {"FILEINFO under the name \"105\"", Id::from_name("FILEINFO"), Id::from_name("105")},
      {"105 under TEXT", Id::from_name("TEXT"), Id::from_ordinal(105)},
      {"105 under FILEDATA", Id::from_name("FILEDATA"), Id::from_ordinal(105)},
      {"105 under RCDATA", Id::from_ordinal(kRcData), Id::from_ordinal(105)},
      {"a prefix of the type", Id::from_name("FILEINF"), Id::from_ordinal(105)},
      {"the type and more", Id::from_name("FILEINFOS"), Id::from_ordinal(105)},
      {"a prefix of the name", Id::from_name("TEXT"), Id::from_name("READM")},
      {"the name and more", Id::from_name("TEXT"), Id::from_name("README2")},
      {"RCDATA by name, not ordinal", Id::from_name("RCDATA"), Id::from_ordinal(7)},
      {"the ordinal 7 under ordinal type 7", Id::from_ordinal(7), Id::from_ordinal(7)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m_image.find(c.type, c.name), nullptr) << c.what;
    // Asked again with a language that the fixture has: falling back between languages must not
    // loosen the match of type and name.
    EXPECT_EQ(m_image.find(c.type, c.name, kUK), nullptr) << c.what;
  }
}

// Name 7 has a neutral entry, so French, which it lacks, gives the five-byte data. Name 8 has no
// neutral entry, so kUK gives the German one, which comes first because 0x0407 is below 0x040C.
TEST_F(WindresImage, PrefersTheAskedLanguageThenNeutralThenTheFirst) {
  struct Case {
    uint16_t name;
    std::optional<uint16_t> language;
    const char* expected;
  };
  const Case cases[] = {
      {7, kGerman, "4444"},       {7, kUK, "333"},
      {7, kNeutral, "55555"},     {7, kFrench, "55555"},
      {7, std::nullopt, "55555"},  // absent: the neutral one
      {8, kFrench, ""},           {8, kGerman, "8888888"},
      {8, kUK, "8888888"},        {8, std::nullopt, "8888888"},  // no neutral: the first (windres sorts ascending)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data_of(Id::from_ordinal(kRcData), Id::from_ordinal(c.name), c.language), c.expected)
        << "name " << c.name << " language " << (c.language ? std::to_string(*c.language) : "none");
  }
}

// Cutting an image between two entries leaves a shorter valid image; cutting
// it anywhere else must be refused, never read past the cut.
TEST_F(WindresImage, EveryPrefixParsesOnlyAtAnEntryBoundary) {
  std::vector<size_t> boundaries;  // where entry k (1-based, after the empty one) ends
  for (const res::Entry& e : m_image.entries()) {
    // The pointer difference is the offset of the data in the image. An entry ends after its
    // padding, so the end is rounded up to 4: a FILEINFO entry straight after the 32-byte empty
    // one has a 48-byte header and its single byte at offset 80, so 81 becomes 84.
    size_t end = static_cast<size_t>(e.data.data() - m_bytes.data()) + e.data.size();
    boundaries.push_back((end + 3) & ~size_t{3});
  }
  for (size_t cut = 0; cut < m_bytes.size(); ++cut) {
    Bytes prefix(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    std::string why;
    auto image = Image::parse(prefix, &why);
    // Counts the entries that lie wholly before the cut; with a first boundary of 84, cuts from 84
    // up to the next boundary give 1.
    size_t whole = 0;
    while (whole < boundaries.size() && boundaries[whole] <= cut) ++whole;
    // At 32 just the empty entry is left, a valid image with no entries. Cut 0 belongs to the
    // other branch, since parse refuses an empty buffer.
    if (cut == 32 || (whole > 0 && boundaries[whole - 1] == cut)) {
      ASSERT_TRUE(image) << "cut " << cut << ": " << why;
      EXPECT_EQ(image->entries().size(), cut == 32 ? 0u : whole) << "cut " << cut;
    } else {
      EXPECT_FALSE(image) << "cut " << cut;
      EXPECT_FALSE(why.empty()) << "cut " << cut;
    }
  }
}

// ---- hand-made images --------------------------------------------------------

struct Raw {
  Bytes b;
  Raw& u16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Raw& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
  Raw& text(const std::u16string& s) {
    for (char16_t c : s) u16(c);
    return u16(0);
  }
  Raw& ordinal(uint16_t v) { return u16(0xFFFF).u16(v); }
  // The 16 bytes that end a header: data version, memory flags, language, version and
  // characteristics, in this order.
  Raw& fixed(uint16_t language = kUK) { return u32(0).u16(0x1030).u16(language).u32(0).u32(0); }
  Raw& bytes(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Raw& pad() {
    while (b.size() % 4) b.push_back(0);
    return *this;
  }
  // An entry whose header size is computed from `ids`, plus `header_delta`.
  Raw& entry(Raw ids, const std::string& data, uint16_t language = kUK, int header_delta = 0) {
    // Padded before the size is taken, because the header size counts the padding of the ids.
    ids.pad();
    // The data size leaves out the padding after the data. For ids(10, 1) the header is 8 + 8 + 16
    // = 32 bytes; a delta of -4 makes the field say 28, while the bytes that follow stay the same.
    u32(static_cast<uint32_t>(data.size())).u32(static_cast<uint32_t>(8 + ids.b.size() + 16 + header_delta));
    b.insert(b.end(), ids.b.begin(), ids.b.end());
    return fixed(language).bytes(data).pad();
  }
};

Raw ids(uint16_t type, uint16_t name) { return Raw().ordinal(type).ordinal(name); }
// Two zero ordinals, no data and the neutral language. The flags are 0x1030 here but zero in the
// entry the writer emits, and the reader has to skip both.
Raw empty_entry() { return Raw().entry(ids(0, 0), "", kNeutral); }

TEST(HandMadeImage, WellFormedOnesParse) {
  Raw only_empty = empty_entry();
  ASSERT_EQ(only_empty.b.size(), 32u);
  auto a = Image::parse(only_empty.b, nullptr);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->entries().empty());

  Raw no_leading = Raw().entry(ids(10, 1), "xyz");
  auto b = Image::parse(no_leading.b, nullptr);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->entries().size(), 1u);
  EXPECT_EQ(std::string(b->entries()[0].data.begin(), b->entries()[0].data.end()), "xyz");

  Raw latin1 = empty_entry();
  // The image holds a small e with acute and the search uses byte 0xC9, the capital one: ids are
  // searched as Latin-1, and ignoring case reaches beyond ASCII.
  latin1.entry(Raw().text(u"caf\u00e9").ordinal(1), "x");
  auto c = Image::parse(latin1.b, nullptr);
  ASSERT_TRUE(c);
  EXPECT_NE(c->find(Id::from_name("CAF\xC9"), Id::from_ordinal(1)), nullptr);

  Raw two_languages = empty_entry();
  two_languages.entry(ids(10, 1), "uk", kUK).entry(ids(10, 1), "de", kGerman);
  auto d = Image::parse(two_languages.b, nullptr);
  ASSERT_TRUE(d);  // the same type and name in two languages is no duplicate
  EXPECT_EQ(d->entries().size(), 2u);
}

// windres puts the neutral language first; an image in another order must
// still give the neutral entry before the first one.
TEST(HandMadeImage, NeutralLanguageWinsOverAnEarlierOne) {
  // The neutral entry stands in the middle, so neither the first match nor the last would be the
  // right answer.
  Raw r = empty_entry();
  r.entry(ids(10, 1), "uk", kUK).entry(ids(10, 1), "neutral", kNeutral).entry(ids(10, 1), "de", kGerman);
  auto image = Image::parse(r.b, nullptr);
  ASSERT_TRUE(image);
  for (std::optional<uint16_t> language : {std::optional<uint16_t>(kFrench), std::optional<uint16_t>()}) {
    const res::Entry* e = image->find(Id::from_ordinal(10), Id::from_ordinal(1), language);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->data.begin(), e->data.end()), "neutral");
  }
  const res::Entry* de = image->find(Id::from_ordinal(10), Id::from_ordinal(1), kGerman);
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(std::string(de->data.begin(), de->data.end()), "de");
}

TEST(HandMadeImage, MalformedOnesAreRefusedWithAReason) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  // Puts the bad entry behind a good empty one, so the refusal has to come from the second entry,
  // which starts at offset 32.
  auto after_empty = [](auto&& build) {
    Raw r = empty_entry();
    build(r);
    return r.b;
  };
  // The sizes play around the smallest header, 32 bytes. A delta of 2 claims 34, and a delta of 32
  // claims 64 where 32 are left. ABCD fills the eight bytes for the ids and leaves no room for a
  // NUL; AB with its NUL and the 0xFFFF marker fill them before the ordinal. A delta of 4 gives an
  // aligned header of 36, of which the ids explain 32.
  const Case cases[] = {
      {"nothing at all", {}, "empty resource image"},
      {"six bytes of a header", after_empty([](Raw& r) { r.u32(0).u16(32); }), "truncated entry header"},
      {"header size below 32", after_empty([](Raw& r) { r.entry(ids(10, 1), "", kUK, -4); }), "too small"},
      {"header size not a multiple of 4", after_empty([](Raw& r) { r.entry(ids(10, 1), "", kUK, 2).u16(0); }),
       "not DWORD aligned"},
      {"header size past the end", after_empty([](Raw& r) { r.entry(ids(10, 1), "", kUK, 32); }),
       "header runs past the end"},
      {"data size past the end",
       after_empty([](Raw& r) { r.u32(0xFFFFFFFF).u32(32).ordinal(10).ordinal(1).fixed().bytes("abcd"); }),
       "data runs past the end"},
      {"last entry without its padding", after_empty([](Raw& r) {
         r.entry(ids(10, 1), "abc");
         // The entry has 32 + 3 bytes and one byte of padding; this drops the padding and leaves
         // the data whole.
         r.b.pop_back();
       }),
       "padding missing"},
      {"type string without its NUL inside the header",
       after_empty([](Raw& r) { r.u32(0).u32(32).u16('A').u16('B').u16('C').u16('D').fixed(); }), "no terminating NUL"},
      {"ordinal marker with no room for the ordinal",
       after_empty([](Raw& r) { r.u32(0).u32(32).text(u"AB").u16(0xFFFF).fixed(); }), "ordinal runs past"},
      {"type outside Latin-1", after_empty([](Raw& r) { r.entry(Raw().text(u"\u0100").ordinal(1), ""); }),
       "outside Latin-1"},
      {"empty name", after_empty([](Raw& r) { r.entry(Raw().ordinal(10).text(u""), ""); }), "resource name is empty"},
      {"header with four stray bytes", after_empty([](Raw& r) { r.entry(ids(10, 1), "", kUK, 4).u32(0); }),
       "disagrees with its ids"},
      {"the same key twice", after_empty([](Raw& r) { r.entry(ids(10, 1), "a").entry(ids(10, 1), "b"); }),
       "appears twice"},
      {"the same string key in another case", after_empty([](Raw& r) {
         r.entry(Raw().text(u"Type").text(u"Name"), "a").entry(Raw().text(u"TYPE").text(u"name"), "b");
       }),
       "appears twice"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(Image::parse(c.bytes, &why)) << c.what;
    // Looks for part of the message, so a refusal for a different reason fails the test as well.
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": got \"" << why << "\"";
  }
}

}  // namespace
