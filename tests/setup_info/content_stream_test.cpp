// An entry whose bytes expand to more than its tree line says: the install
// stops at the stated size, whatever the entry's header claims.
#include "setup_info/content_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "szdd/szdd.h"
#include "temp_dir.h"

namespace {

// A descriptor of -1 counts as not opened and is not closed, so a holder may use just one of the
// two. The destructor also runs when an ASSERT leaves the test early.
struct Opened {
  int in = -1, out = -1;
  ~Opened() {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  }
};

std::string zstd_of(const std::string& bytes) {
  // ZSTD_compressBound gives the largest size the frame can need; the resize then cuts the string
  // to the bytes really produced.
  std::string frame(ZSTD_compressBound(bytes.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3));
  return frame;
}

std::string szdd_of(const std::string& bytes) {
  const auto encoded = szdd::encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return std::string(encoded.begin(), encoded.end());
}

}  // namespace

TEST(ExpandEntry, NeverWritesMoreThanTheListedSize) {
  quorin::test::TempDir dir("content-stream");
  const std::string big(64u << 20, '\0');  // a few kilobytes once compressed
  struct Case {
    const char* what;
    std::string entry;
    const char* error;
  };
  // The compressed cases must report the full size of big, 64 * 1048576 = 67108864. The plain
  // entry of 3145728 bytes gets a message that names the listed size only.
  const Case cases[] = {
      {"zstd", zstd_of(big), "the entry expands to 67108864 bytes, not the 5 listed"},
      {"szdd", szdd_of(big), "the entry expands to 67108864 bytes, not the 5 listed"},
      {"plain", std::string(3u << 20, 'x'), "the entry holds more than the 5 bytes listed"},
  };
  for (const Case& c : cases) {
    const std::string in_path = (dir.path() / "in").string(), out_path = (dir.path() / "out").string();
    {
      // The inner scope closes the writing descriptor before the entry is opened again for
      // reading.
      Opened files;
      files.out = ::open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_EQ(::write(files.out, c.entry.data(), c.entry.size()), (ssize_t)c.entry.size());
    }
    Opened files;
    files.in = ::open(in_path.c_str(), O_RDONLY);
    files.out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string error;
    EXPECT_FALSE(setup::ExpandEntry(files.in, files.out, 5, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    // The refusal alone would not show that output stopped in time, so the size of the output is
    // checked too; O_TRUNC starts it from zero in each case.
    struct stat st;
    ASSERT_EQ(::fstat(files.out, &st), 0);
    EXPECT_LE(st.st_size, 5) << c.what << ": bytes written past the listed size";
  }
}
