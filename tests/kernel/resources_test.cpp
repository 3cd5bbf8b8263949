// Module resources: lookups over images built in memory, a windres-compiled
// image, and a real installer (a program with an image and trailer appended).
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "kernel/module.h"
#include "kernel_test_support.h"
#include "peers.h"
#include "res/res_image.h"

namespace {

using kernel_test::bytes_of;

// The text becomes the resource's data without a terminating NUL, which is why "file data" is
// later expected to measure 9 bytes and not 10.
res::Entry entry(res::Id type, res::Id name, uint16_t language, const std::string& text) {
  std::vector<uint8_t> bytes = bytes_of(text);
  return res::Entry::make(std::move(type), std::move(name), language, bytes);
}

res::Id ord(uint16_t value) { return res::Id::from_ordinal(value); }
res::Id str(const char* text) { return res::Id::from_name(text); }

// The stub's three payload resources plus neighbours that catch a lookup
// matching on the wrong field.
std::vector<uint8_t> fixture_image() {
  // FILEINFO, FILEDATA and TITLE carry different ids on purpose: asking for FILEDATA with 105, or
  // FILEINFO with 104, has to fail, and a lookup that checked one field alone would find
  // something.
  res::Image image;
  image.put(entry(str("FILEINFO"), ord(105), 2057, "file table"));
  image.put(entry(str("FILEDATA"), ord(104), 2057, "file data"));
  image.put(entry(str("TITLE"), ord(106), 2057, "Title text"));
  // Ordinal type 5 is the value of RT_DIALOG, so the same entry can be asked for as RT_DIALOG or
  // as the string "#5".
  image.put(entry(ord(5), ord(102), 2057, "dialog"));
  // LANGS drives the choice of language. Id 1 exists in 1033, 2057 and neutral, id 2 lacks 2057,
  // and id 3 has 1036 alone. The 1033 entries go in first, so a lookup that took the first match
  // would return "us" and fail.
  image.put(entry(str("LANGS"), ord(1), 1033, "us"));
  image.put(entry(str("LANGS"), ord(1), 2057, "uk"));
  image.put(entry(str("LANGS"), ord(1), 0, "neutral"));
  image.put(entry(str("LANGS"), ord(2), 1033, "us"));
  image.put(entry(str("LANGS"), ord(2), 0, "neutral"));
  image.put(entry(str("LANGS"), ord(3), 1036, "fr"));
  image.put(entry(str("NAMED"), str("README"), 2057, "named"));
  image.put(entry(str("EMPTY"), ord(1), 2057, ""));
  return image.serialize();
}

// Installs the fixture image as the module's resources around each test. The module keeps a view
// of the bytes and not a copy, so the buffer has to be a member that outlives the test body.
class ResourceTest : public kernel_test::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    m_image = fixture_image();
    platform::set_module_image_for_testing(m_image);
  }
  // Detaches the image while m_image still exists; otherwise the module would go on pointing at
  // freed memory once the fixture is destroyed.
  void TearDown() override {
    platform::set_module_image_for_testing({});
    KernelTest::TearDown();
  }
  std::vector<uint8_t> m_image;
};

// Takes the length from SizeofResource because the data has no terminator; building the string
// from the pointer alone would read on into whatever follows in the image. The handle must be a
// found one, as nothing here checks for null.
std::string text_of(HRSRC found) {
  const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  return std::string(data, SizeofResource(nullptr, found));
}

struct LookupCase {
  const char* label;
  // Name and type hold either a string pointer or an ordinal packed into the pointer by
  // MAKEINTRESOURCEA, so neither may be dereferenced or printed without telling the two apart.
  // That is why failures are identified by label.
  LPCSTR name;
  LPCSTR type;
  const char* expected;  // nullptr: not found
  DWORD error;           // last error when not found
};

// Runs one table through FindResourceA. The expected errors separate two misses: a type that the
// image lacks altogether gives TYPE_NOT_FOUND, while a known type without that id gives
// NAME_NOT_FOUND.
TEST_F(ResourceTest, LookupsByOrdinalNameAndLanguage) {
  const LookupCase cases[] = {
      {"ordinal name, string type", MAKEINTRESOURCEA(105), "FILEINFO", "file table", 0},
      {"type compared case-insensitively", MAKEINTRESOURCEA(104), "filedata", "file data", 0},
      {"name as #decimal", "#106", "TITLE", "Title text", 0},
      {"type as #decimal", MAKEINTRESOURCEA(102), "#5", "dialog", 0},
      {"ordinal type", MAKEINTRESOURCEA(102), RT_DIALOG, "dialog", 0},
      {"string name", "readme", "Named", "named", 0},
      {"2057 preferred", MAKEINTRESOURCEA(1), "LANGS", "uk", 0},
      {"else neutral", MAKEINTRESOURCEA(2), "LANGS", "neutral", 0},
      {"else any language", MAKEINTRESOURCEA(3), "LANGS", "fr", 0},
      {"right type, other id", MAKEINTRESOURCEA(104), "FILEINFO", nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"right id, other type", MAKEINTRESOURCEA(105), "FILEDATA", nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"right id, unknown type", MAKEINTRESOURCEA(105), "FILEINFOS", nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"ordinal type never matches a string type", MAKEINTRESOURCEA(105), RT_RCDATA, nullptr,
       ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"digits without # are a string name", "105", "FILEINFO", nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"string name never matches an ordinal", "README", "LANGS", nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"# with junk is a string name", "#10x", "FILEINFO", nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared for each case so that an error left over from the previous lookup cannot pass for
    // the one expected here.
    SetLastError(0);
    HRSRC found = FindResourceA(GetModuleHandleA(nullptr), c.name, c.type);
    if (c.expected) {
      // A fatal check, since text_of would be handed a null handle otherwise; the remaining cases
      // are then not run.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(text_of(found), c.expected);
    } else {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(ResourceTest, LockResourcePointsIntoTheImageWithoutCopy) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(104), "FILEDATA");
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  const uint8_t* data = static_cast<const uint8_t*>(LockResource(loaded));
  // Together the two bounds place the whole resource, first byte to last, inside the fixture's own
  // buffer, which a copy made by LoadResource could not satisfy.
  EXPECT_GE(data, m_image.data());
  EXPECT_LE(data + SizeofResource(nullptr, found), m_image.data() + m_image.size());
  EXPECT_EQ(SizeofResource(nullptr, found), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 9), "file data");
  // The same bytes, not a snapshot: a change to the image shows through.
  m_image[static_cast<size_t>(data - m_image.data())] = 'F';
  EXPECT_EQ(data[0], 'F');
}

TEST_F(ResourceTest, EmptyResourceLoadsToANonNullPointer) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(1), "EMPTY");
  ASSERT_NE(found, nullptr);
  // Null from LockResource means failure to a caller, so a resource of zero bytes still needs a
  // real pointer, with the length alone telling that there is nothing to read.
  EXPECT_NE(LockResource(LoadResource(nullptr, found)), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, found), 0u);
}

TEST_F(ResourceTest, ForeignHandlesAreRefused) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(105), "FILEINFO");
  ASSERT_NE(found, nullptr);
  // An invented module handle; it differs from null and from the main module's handle, the two
  // values the other tests look resources up with.
  HMODULE other = reinterpret_cast<HMODULE>(uintptr_t{0x12340000});
  EXPECT_EQ(FindResourceA(other, MAKEINTRESOURCEA(105), "FILEINFO"), nullptr);
  EXPECT_EQ(LoadResource(other, found), nullptr);
  // This address does lie in the image but was not handed out by FindResourceA, so being within
  // the buffer is not enough to be accepted as a resource handle.
  EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(m_image.data())), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
  EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleA(nullptr), platform::main_module());
  EXPECT_NE(platform::main_module(), nullptr);

  // A handle from an image that has since been replaced is stale.
  std::vector<uint8_t> replacement = fixture_image();
  // The replacement has the same contents in another buffer, so the old handle must be told from a
  // current one by where it points and not by what it would find.
  platform::set_module_image_for_testing(replacement);
  EXPECT_EQ(LoadResource(nullptr, found), nullptr);
  EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(105), "FILEINFO"), nullptr);
}

TEST_F(ResourceTest, FreeResourceIsCounted) {
  HGLOBAL loaded = LoadResource(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(106), "TITLE"));
  ASSERT_NE(loaded, nullptr);
  // The counter is compared with its earlier value, so calls made by other tests in the same
  // process do not matter. Freeing one handle twice counts as two calls.
  unsigned before = platform::free_resource_calls_for_testing();
  FreeResource(loaded);
  FreeResource(loaded);
  EXPECT_EQ(platform::free_resource_calls_for_testing(), before + 2);
}

TEST_F(ResourceTest, NoImageOrABadImageMeansNoResources) {
  // Keeps the first half of the image plus one byte, so the beginning is still genuine and the
  // reader has to notice that the rest is gone.
  std::vector<uint8_t> truncated(m_image.begin(), m_image.begin() + static_cast<long>(m_image.size() / 2) + 1);
  std::vector<uint8_t> garbage = bytes_of("this is not a resource image at all, not even close");
  struct {
    const char* label;
    // A view only: the vectors above have to stay alive while the module uses them.
    std::span<const uint8_t> image;
  } cases[] = {{"empty", {}}, {"truncated", truncated}, {"garbage", garbage}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform::set_module_image_for_testing(c.image);
    EXPECT_FALSE(platform::module_image_error().empty());
    const std::pair<LPCSTR, LPCSTR> lookups[] = {{MAKEINTRESOURCEA(105), "FILEINFO"},
                                                 {MAKEINTRESOURCEA(102), RT_DIALOG}};
    for (auto [name, type] : lookups) {
      SetLastError(0);
      EXPECT_EQ(FindResourceA(nullptr, name, type), nullptr);
      // With no usable image, lookups by string type and by ordinal type both report
      // DATA_NOT_FOUND, unlike the type and name errors that a good image gives for a miss.
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    }
  }
  // Installing a good image afterwards has to clear the stored error; it must not stick from the
  // last bad one.
  platform::set_module_image_for_testing(m_image);
  EXPECT_EQ(platform::module_image_error(), "");
}

// What a real resource compiler writes: windres upper-cases string types and
// orders entries its own way.
TEST_F(ResourceTest, ReadsAWindresCompiledImage) {
  QUORIN_REQUIRE_PEER(quorin::test::Peer::Windres);
  QUORIN_REQUIRE_PEER(quorin::test::Peer::RcPreprocessor);
  std::string rc = path("t.rc");
  // LANGUAGE takes a primary and a sublanguage, combined as sub * 1024 + primary: 9, 1 gives 1033
  // and 9, 2 gives 2057. TITLE 106 therefore exists in both, and the lookup below should prefer
  // the second.
  std::ofstream(rc) << "LANGUAGE 9, 1\n106 TITLE { \"US title\" }\n"
                       "LANGUAGE 9, 2\n105 FileInfo { \"table\" }\n106 Title { \"UK title\" }\n";
  const quorin::test::ChildResult compiled_run = quorin::test::run_child(
      {quorin::test::peer_path(quorin::test::Peer::Windres),
       "--preprocessor=" + quorin::test::peer_path(quorin::test::Peer::RcPreprocessor), "--preprocessor-arg=-nostdinc",
       "-c", "65001", "-J", "rc", "-O", "res", "-i", rc, "-o", path("t.res")});
  ASSERT_EQ(compiled_run.exit_code(), 0) << compiled_run.err;
  // Has to live until the last lookup, because the module reads straight from this buffer.
  std::vector<uint8_t> compiled = kernel_test::read_bytes(path("t.res"));
  platform::set_module_image_for_testing(compiled);
  HRSRC title = FindResourceA(nullptr, MAKEINTRESOURCEA(106), "title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(text_of(title), "UK title");
  HRSRC table = FindResourceA(nullptr, MAKEINTRESOURCEA(105), "FILEINFO");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(text_of(table), "table");
}

// ---- a real installer ---------------------------------------------------

class InstallerTest : public kernel_test::KernelTest {
 protected:
  // A copy of the probe with `tail` appended, made executable.
  std::string make_installer(const std::vector<uint8_t>& tail) {
    // Reads the probe afresh for each installer, so the built program itself is not modified by
    // any test.
    std::vector<uint8_t> program = kernel_test::read_bytes(KERNEL_RESOURCE_PROBE);
    EXPECT_FALSE(program.empty());
    m_program_size = program.size();
    program.insert(program.end(), tail.begin(), tail.end());
    std::string installer = path("installer");
    kernel_test::write_bytes(installer, program);
    chmod(installer.c_str(), 0755);
    return installer;
  }

  // The image and its trailer, to go after a program of m_program_size bytes.
  std::vector<uint8_t> bound_image(const std::vector<uint8_t>& image) {
    // The trailer records where the image starts, which is the length of the program before it.
    // The size is measured here from the same probe file, so this can run before make_installer,
    // as it does when its result is the argument.
    std::vector<uint8_t> program = kernel_test::read_bytes(KERNEL_RESOURCE_PROBE);
    std::vector<uint8_t> tail = image;
    std::vector<uint8_t> trailer = res::make_trailer(program.size(), image);
    tail.insert(tail.end(), trailer.begin(), trailer.end());
    return tail;
  }

  // Runs it without a controlling terminal, so the display is headless.
  kernel_test::ChildResult run(const std::string& program, std::vector<std::string> args) {
    // The lambda runs in the forked child. Its standard output becomes the pipe that the parent
    // collects, and standard input is /dev/null, so the program cannot wait on a terminal.
    return kernel_test::run_forked([&](int out_fd) {
      setsid();
      dup2(out_fd, 1);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      // execv wants a null-terminated array of non-const pointers. They point into program and
      // args, which stay alive until the process image is replaced.
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only if execv failed; 127 cannot be confused with the probe's own result of 7.
      return 127;
    });
  }

  size_t m_program_size = 0;
};

TEST_F(InstallerTest, FindsResourcesAppendedToTheRunningExecutable) {
  std::string installer = make_installer(bound_image(fixture_image()));
  kernel_test::ChildResult r = run(installer, {"FILEINFO/105", "TITLE/106", "FILEINFO/104", "5/102"});
  EXPECT_EQ(r.exit_code(), 7);  // WinMain's result is the exit code
  EXPECT_NE(r.out.find("module=1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error=[]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FILEINFO/105 size=10 data=file table\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("TITLE/106 size=10 data=Title text\n"), std::string::npos) << r.out;
  // 1814 is ERROR_RESOURCE_NAME_NOT_FOUND: the FILEINFO type exists, but id 104 belongs to
  // FILEDATA.
  EXPECT_NE(r.out.find("FILEINFO/104 missing error=1814\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("5/102 size=6 data=dialog\n"), std::string::npos) << r.out;
}

TEST_F(InstallerTest, WinMainGetsTheQuotedCommandLineAndShowDefault) {
  // Nothing is appended, so this also shows that WinMain is reached when the program has no image
  // at all.
  std::string installer = make_installer({});
  kernel_test::ChildResult r = run(installer, {"plain", "two words", "", "quote\"d", "dir\\"});
  EXPECT_EQ(r.exit_code(), 7);
  EXPECT_NE(r.out.find("cmdline=[plain \"two words\" \"\" \"quote\\\"d\" dir\\]"), std::string::npos) << r.out;
  // 10 is SW_SHOWDEFAULT, and the previous instance is null as in any Win32 program.
  EXPECT_NE(r.out.find("show=10 prev=0 module=1"), std::string::npos) << r.out;
}

// Damages one good tail in five ways. In each the program must still start and return 7, but
// report an error text and find nothing; 1812 is ERROR_RESOURCE_DATA_NOT_FOUND.
TEST_F(InstallerTest, ADamagedInstallerHasNoResources) {
  std::vector<uint8_t> good = bound_image(fixture_image());
  std::vector<uint8_t> flipped_image = good;
  flipped_image[40] ^= 0x01;  // inside the image: the checksum no longer holds
  std::vector<uint8_t> flipped_trailer = good;
  // The trailer is the last kTrailerSize bytes of the tail, so this index is its first byte.
  flipped_trailer[flipped_trailer.size() - res::kTrailerSize] ^= 0x01;  // the magic
  std::vector<uint8_t> short_trailer(good.begin(), good.end() - 1);
  std::vector<uint8_t> no_trailer(good.begin(), good.end() - static_cast<long>(res::kTrailerSize));
  std::vector<uint8_t> junk_after = good;
  // One extra byte is enough to lose the resources, so the trailer has to be the very end of the
  // file; anything that appends to an installer breaks it.
  junk_after.push_back(0);
  struct {
    const char* label;
    const std::vector<uint8_t>* tail;
  } cases[] = {{"image bit flipped", &flipped_image},
               {"trailer magic damaged", &flipped_trailer},
               {"last byte cut", &short_trailer},
               {"no trailer", &no_trailer},
               {"a byte after the trailer", &junk_after}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string installer = make_installer(*c.tail);
    kernel_test::ChildResult r = run(installer, {"FILEINFO/105"});
    EXPECT_EQ(r.exit_code(), 7);
    EXPECT_EQ(r.out.find("error=[]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FILEINFO/105 missing error=1812\n"), std::string::npos) << r.out;
  }
}

}  // namespace
