// The writer: byte for byte what windres writes, and read back by windres.
#include <gtest/gtest.h>

#include <stdexcept>

#include "res/res_image.h"
#include "support.h"

namespace {

using res::Entry;
using res::Id;
using res::Image;
using restest::Bytes;
using restest::bytes_of;

constexpr uint16_t kUK = 2057, kGerman = 0x0407;

// Compares entry by entry, in order. Ids go through matches because serialize writes strings in
// upper case, and a "BC" read back must count as "Bc".
void expect_same_entries(const Image& a, const Image& b) {
  // A failure here returns from this helper alone, which keeps the loop from indexing past a
  // shorter list; the calling test goes on.
  ASSERT_EQ(a.entries().size(), b.entries().size());
  for (size_t i = 0; i < a.entries().size(); ++i) {
    const Entry& x = a.entries()[i];
    const Entry& y = b.entries()[i];
    SCOPED_TRACE("entry " + std::to_string(i) + " " + x.type.to_string() + "/" + x.name.to_string());
    EXPECT_TRUE(x.type.matches(y.type));
    EXPECT_TRUE(x.name.matches(y.name));
    EXPECT_EQ(x.language, y.language);
    EXPECT_EQ(x.memory_flags, y.memory_flags);
    EXPECT_EQ(x.data_version, y.data_version);
    EXPECT_EQ(x.version, y.version);
    EXPECT_EQ(x.characteristics, y.characteristics);
    EXPECT_EQ(Bytes(x.bytes().begin(), x.bytes().end()), Bytes(y.bytes().begin(), y.bytes().end()));
  }
}

// Names of 1 to 4 characters and data of 0 to 5 bytes give every padding of
// both the header and the data. Listed in the order windres sorts them.
Image varied_image() {
  Image image;
  auto add = [&](Id type, Id name, const std::string& data, uint16_t language = kUK) {
    image.entries().push_back(Entry::make(std::move(type), std::move(name), language, bytes_of(data)));
  };
  // Ids are made of 16-bit units, so a header needs 0 or 2 bytes of padding: "a" and "Bc" take 4 +
  // 6 = 10 bytes and get 2, while ordinal 10 with "Q" takes 8 and gets none.
  add(Id::from_name("a"), Id::from_name("Bc"), "");
  add(Id::from_name("Cd"), Id::from_ordinal(1), "e");
  add(Id::from_name("Efg"), Id::from_name("hIjk"), "lm");
  add(Id::from_name("FILEINFO"), Id::from_ordinal(105), "nop");
  add(Id::from_ordinal(10), Id::from_name("Q"), "qrst");
  // German stands before UK because the languages ascend too, 0x0407 before 0x0809.
  add(Id::from_ordinal(10), Id::from_ordinal(7), "uvwxy", kGerman);
  add(Id::from_ordinal(10), Id::from_ordinal(7), "z", kUK);
  // This ordinal has the same value as the marker in front of it, so the reader must take the
  // second 0xFFFF as the number.
  add(Id::from_ordinal(10), Id::from_ordinal(0xFFFF), "max ordinal");
  return image;
}

TEST(Writer, ReadsBackWhatItWrites) {
  const Image image = varied_image();
  const Bytes bytes = image.serialize();
  std::string why;
  // The entries of back point into bytes, which must outlive it.
  auto back = Image::parse(bytes, &why);
  ASSERT_TRUE(back) << why;
  expect_same_entries(image, *back);
  // A second pass changes nothing.
  EXPECT_EQ(back->serialize(), bytes);
}

TEST(Writer, WritesTheLeadingEmptyEntryAndUpperCasesNames) {
  Image image;
  image.entries().push_back(Entry::make(Id::from_name("Text"), Id::from_name("readMe"), kUK, bytes_of("x")));
  const Bytes bytes = image.serialize();
  // Data size 0, header size 32, type and name both ordinal 0, then 16 zero bytes.
  const Bytes empty_entry = {0, 0, 0, 0, 32, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0,
                             0, 0, 0, 0, 0,  0, 0, 0, 0,    0,    0, 0, 0,    0,    0, 0};
  ASSERT_GE(bytes.size(), 32u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 32), empty_entry);
  const Bytes ids = {'T', 0, 'E', 0, 'X', 0, 'T', 0, 0, 0, 'R', 0, 'E', 0, 'A', 0, 'D', 0, 'M', 0, 'E', 0, 0, 0};
  // The ids start at 40, after the 32-byte empty entry and the two size fields of the next one.
  // The strings with their NULs take 10 + 14 = 24 bytes, so no padding follows them.
  EXPECT_EQ(Bytes(bytes.begin() + 40, bytes.begin() + 40 + static_cast<std::ptrdiff_t>(ids.size())), ids);
  EXPECT_EQ(bytes.size() % 4, 0u);
}

TEST(Writer, RefusesNamesThatWouldReadBackAsSomethingElse) {
  // A string ends at its NUL in the image, so the second name would read back as just A, and the
  // reader refuses an empty one. The length 3 is needed because the literal alone would stop at
  // its first NUL.
  for (const std::string& name : {std::string(), std::string("A\0B", 3)}) {
    Image image;
    image.entries().push_back(Entry::make(Id::from_name("T"), Id::from_name(name), kUK, bytes_of("x")));
    // Entry::make accepts such a name; it is serialize that throws.
    EXPECT_THROW(image.serialize(), std::invalid_argument) << name.size();
  }
}

TEST(Writer, PutReplacesTheSameKeyAndRemoveTakesEveryLanguage) {
  Image image;
  image.put(Entry::make(Id::from_name("TITLE"), Id::from_ordinal(106), kUK, bytes_of("old")));
  image.put(Entry::make(Id::from_name("TITLE"), Id::from_ordinal(106), kGerman, bytes_of("de")));
  // The key is type, name and language, ignoring case: this replaces "old" and leaves the German
  // entry alone, so two remain.
  image.put(Entry::make(Id::from_name("title"), Id::from_ordinal(106), kUK, bytes_of("new")));
  ASSERT_EQ(image.entries().size(), 2u);
  const Entry* uk = image.find(Id::from_name("TITLE"), Id::from_ordinal(106), kUK);
  ASSERT_NE(uk, nullptr);
  EXPECT_EQ(std::string(uk->bytes().begin(), uk->bytes().end()), "new");

  // A copy owns its bytes: it still writes them once the original is gone.
  Image copy;
  {
    Image original = image;
    copy = original;
  }
  const Bytes written = copy.serialize();
  auto back = Image::parse(written, nullptr);
  ASSERT_TRUE(back);
  expect_same_entries(image, *back);

  // remove returns how many entries it took, and zero when nothing matches.
  EXPECT_EQ(image.remove(Id::from_name("Title"), Id::from_ordinal(106)), 2u);
  EXPECT_TRUE(image.entries().empty());
  EXPECT_EQ(image.remove(Id::from_name("TITLE"), Id::from_ordinal(106)), 0u);
}

// ---- against windres ---------------------------------------------------------

class WriterAgainstWindres : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_WINDRES(); }
  restest::TempDir m_dir;
};

// The same resources from a script and from the writer give the same bytes.
TEST_F(WriterAgainstWindres, WritesTheBytesWindresWritesForTheSameScript) {
  restest::write_text(m_dir / "a.bin", "abc");
  restest::write_text(m_dir / "b.bin", "defgh");
  restest::write_text(m_dir / "t.rc",
                      "LANGUAGE 9, 2\n"
                      "readMe Text \"a.bin\"\n"
                      "105 FileInfo \"b.bin\"\n");
  auto compiled = restest::compile_rc(m_dir / "t.rc", m_dir.path(), m_dir / "t.res");
  ASSERT_EQ(compiled.exit_code, 0) << compiled.output;
  const Bytes expected = restest::read_bytes(m_dir / "t.res");

  Image image;  // in windres's order: string types alphabetically
  image.entries().push_back(Entry::make(Id::from_name("FileInfo"), Id::from_ordinal(105), kUK, bytes_of("defgh")));
  image.entries().push_back(Entry::make(Id::from_name("Text"), Id::from_name("readMe"), kUK, bytes_of("abc")));
  EXPECT_EQ(image.serialize(), expected);

  // And what windres wrote goes through the reader and the writer unchanged.
  auto parsed = Image::parse(expected, nullptr);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->serialize(), expected);
}

// windres reads the writer's output as a .RES image, decompiles it, and
// writes it again byte for byte.
TEST_F(WriterAgainstWindres, WindresReadsWhatTheWriterWrites) {
  const Bytes ours = varied_image().serialize();
  restest::write_bytes(m_dir / "ours.res", ours);

  auto rc = restest::run({quorin::test::peer_path(quorin::test::Peer::Windres), "-J", "res", "-O", "rc", "-i",
                          (m_dir / "ours.res").string(), "-o", (m_dir / "ours.rc").string()});
  ASSERT_EQ(rc.exit_code, 0) << rc.output;
  const Bytes decompiled = restest::read_bytes(m_dir / "ours.rc");
  const std::string text(decompiled.begin(), decompiled.end());
  // windres prints the name before the type, and the strings appear in upper case because the
  // writer stored them so.
  for (const char* needle : {"\"BC\" \"A\"", "1 \"CD\"", "\"HIJK\" \"EFG\"", "105 \"FILEINFO\"", "65535"}) {
    EXPECT_NE(text.find(needle), std::string::npos) << needle << " in\n" << text;
  }

  auto again = restest::run({quorin::test::peer_path(quorin::test::Peer::Windres), "-J", "res", "-O", "res", "-i",
                             (m_dir / "ours.res").string(), "-o", (m_dir / "again.res").string()});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  // Holds only while varied_image lists its entries in windres's own sort order; an entry added
  // there out of order would come back in another place.
  EXPECT_EQ(restest::read_bytes(m_dir / "again.res"), ours);
}

}  // namespace
