// quorin-bind: what it writes, what it refuses, and that a failed run leaves
// nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "res/res_image.h"
#include "support.h"

namespace {

using restest::Bytes;
using restest::bytes_of;
namespace fs = std::filesystem;

// Runs the binder as a separate program on a tiny stub and a tiny resource image, then checks exit
// code, message, output bytes and directory contents. The fixture writes both inputs to a
// temporary directory and keeps their bytes in memory, so that the expected output can be built
// independently. Comparing sorted directory listings is how the tests notice stray files after
// success, refusal or a failed write.
const std::string kBind = QUORIN_TEST_BIND_TOOL;

// One entry is enough. The explicit length 6 keeps the final NUL in the data; without it the
// string would stop at five characters.
Bytes small_image() {
  res::Image image;
  image.entries().push_back(res::Entry::make(res::Id::from_name("TITLE"), res::Id::from_ordinal(106), 2057,
                                             bytes_of(std::string("Setup\0", 6))));
  return image.serialize();
}

// The smallest file that is an ELF executable to the binder: a 64-bit
// little-endian header with no segments and no sections.
Bytes minimal_elf() {
  Bytes elf(64, 0);
  // After the magic come class 2 for 64-bit, data 1 for little-endian and ELF version 1.
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  // Fields are little-endian, so values below 256 need only their low byte; the zero fill supplies
  // the rest.
  elf[16] = 2;     // ET_EXEC
  elf[18] = 62;    // x86-64
  elf[0x34] = 64;  // e_ehsize
  return elf;
}

class Bind : public ::testing::Test {
 protected:
  void SetUp() override {
    m_bare = minimal_elf();
    m_image = small_image();
    restest::write_bytes(m_dir / "bare", m_bare);
    restest::write_bytes(m_dir / "image.res", m_image);
  }
  // Directory iteration has no fixed order, so the names are sorted to compare equal to another
  // listing or to a literal list in sorted order.
  std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Only builds the path; the file need not exist, which the cases with absent inputs rely on.
  std::string path(const char* name) { return (m_dir / name).string(); }

  restest::TempDir m_dir;
  Bytes m_bare, m_image;
};

TEST_F(Bind, WritesBarePlusImagePlusTrailerAsAnExecutable) {
  auto result = restest::run({kBind, path("bare"), path("image.res"), path("out")});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const Bytes out = restest::read_bytes(m_dir / "out");
  // The stub takes 64 bytes, so the image starts at offset 64. The trailer is made from that
  // offset and the image, and comes last.
  Bytes expected = m_bare;
  expected.insert(expected.end(), m_image.begin(), m_image.end());
  const Bytes trailer = res::make_trailer(m_bare.size(), m_image);
  expected.insert(expected.end(), trailer.begin(), trailer.end());
  EXPECT_EQ(out, expected);
  auto located = res::locate_image(out, nullptr);
  ASSERT_TRUE(located);
  EXPECT_EQ(located->image_offset, m_bare.size());

  struct stat st {};
  ASSERT_EQ(stat((m_dir / "out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IXUSR, S_IXUSR);
  // The exact list also proves that no temporary file is left over.
  EXPECT_EQ(names_in(m_dir.path()), (std::vector<std::string>{"bare", "image.res", "out"}));
}

TEST_F(Bind, ReplacesAnExistingOutput) {
  restest::write_text(m_dir / "out", "an older build");
  auto result = restest::run({kBind, path("bare"), path("image.res"), path("out")});
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(res::locate_image(restest::read_bytes(m_dir / "out"), nullptr));
}

TEST_F(Bind, RefusesBadInputsAndWritesNothing) {
  restest::write_text(m_dir / "not.res", "plain text, not resources");
  // Made first, both to serve as the stub that is already bound and to be part of the listing
  // taken below.
  auto bound = restest::run({kBind, path("bare"), path("image.res"), path("bound")});
  ASSERT_EQ(bound.exit_code, 0) << bound.output;
  // The message is a part of the expected output, not all of it; the first field only labels
  // failures.
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    int exit_code;
    const char* message;
  };
  // Exit code 2 stands for a wrong argument count, 1 for inputs or an output path the binder
  // cannot use.
  const Case cases[] = {
      {"too few arguments", {kBind, path("bare"), path("image.res")}, 2, "usage:"},
      {"too many arguments", {kBind, path("bare"), path("image.res"), path("out"), path("more")}, 2, "usage:"},
      {"missing stub", {kBind, path("absent"), path("image.res"), path("out")}, 1, "absent: No such file"},
      {"missing image", {kBind, path("bare"), path("absent.res"), path("out")}, 1, "absent.res: No such file"},
      {"image is a directory", {kBind, path("bare"), m_dir.path().string(), path("out")}, 1, "not a regular file"},
      {"image that is not .RES", {kBind, path("bare"), path("not.res"), path("out")}, 1, "not a valid .RES image"},
      {"stub that is bound already",
       {kBind, path("bound"), path("image.res"), path("out")},
       1,
       "already carries a resource image"},
      {"stub that is no ELF file",
       {kBind, path("image.res"), path("image.res"), path("out")},
       1,
       "neither an ELF executable nor an installer"},
      {"output folder missing",
       {kBind, path("bare"), path("image.res"), path("nowhere/out")},
       1,
       "nowhere/out: No such file"},
  };
  // Taken after all helper files exist and before any refusal. It does not contain "out", so an
  // output written by a refused run shows up as a difference.
  const auto before = names_in(m_dir.path());
  for (const Case& c : cases) {
    auto result = restest::run(c.argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.what << ": " << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.what << ": " << result.output;
    EXPECT_EQ(names_in(m_dir.path()), before) << c.what;
  }
}

// A write that fails half-way (the file size limit stands in for a full
// disk, which root cannot be denied otherwise) leaves no temporary file and
// keeps the previous output.
TEST_F(Bind, FailedWriteLeavesTheOldOutputAndNoTemporaryFile) {
  restest::write_text(m_dir / "out", "previous");
  restest::RunOptions limited;
  // 64 + 4 = 68 bytes: the stub fits, but the image breaks off after four bytes, so the failure
  // comes in the middle of the output.
  limited.file_size_limit = m_bare.size() + 4;
  auto result = restest::run({kBind, path("bare"), path("image.res"), path("out")}, limited);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find("out: File too large"), std::string::npos) << result.output;
  // "out" is listed because it existed before; its old content is checked next.
  EXPECT_EQ(names_in(m_dir.path()), (std::vector<std::string>{"bare", "image.res", "out"}));
  EXPECT_EQ(restest::read_bytes(m_dir / "out"), bytes_of("previous"));
}

}  // namespace
