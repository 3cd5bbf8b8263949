// Writes whose bytes lie in the running executable's mapping are copied from
// its file inside the kernel: they land at the file position like any write,
// keep the short count of a disk that fills, and the start-up checksum that
// gives pages back reads what a plain CRC reads.
#include <sys/stat.h>

#include "kernel/module_mapping.h"
#include "kernel_test_support.h"
#include "res/res_image.h"

namespace {

using kernel_test::bytes_of;
using kernel_test::read_bytes;

class ModuleCopyTest : public kernel_test::KernelTest {};

TEST_F(ModuleCopyTest, BytesOfTheMappingLandAtTheFilePositionBetweenOrdinaryWrites) {
  const platform::ModuleMapping& m = platform::module_mapping();
  ASSERT_NE(m.base, nullptr) << m.error;
  const std::vector<uint8_t> exe = read_bytes("/proc/self/exe");
  ASSERT_EQ(exe.size(), m.size);
  ASSERT_GT(m.size, 80000u);

  HFILE h = _lcreat(path("out").c_str(), 0);
  ASSERT_NE(h, HFILE_ERROR);
  EXPECT_EQ(_lwrite(h, "abc", 3), 3u);
  // From an odd offset, 32 KiB as the stub writes, then a piece ending exactly at the mapping's end.
  EXPECT_EQ(_lwrite(h, reinterpret_cast<LPCCH>(m.base + 4097), 32768), 32768u);
  EXPECT_EQ(_lwrite(h, reinterpret_cast<LPCCH>(m.base + m.size - 10), 10), 10u);
  EXPECT_EQ(_lwrite(h, "xyz", 3), 3u);
  EXPECT_EQ(_lclose(h), 0);

  std::vector<uint8_t> expected = bytes_of("abc");
  expected.insert(expected.end(), exe.begin() + 4097, exe.begin() + 4097 + 32768);
  expected.insert(expected.end(), exe.end() - 10, exe.end());
  const std::vector<uint8_t> xyz = bytes_of("xyz");
  expected.insert(expected.end(), xyz.begin(), xyz.end());
  EXPECT_TRUE(read_bytes(path("out")) == expected);
}

TEST_F(ModuleCopyTest, TheReleasingChecksumIsTheCrcAndThePagesStillRead) {
  const platform::ModuleMapping& m = platform::module_mapping();
  ASSERT_NE(m.base, nullptr) << m.error;
  const std::vector<uint8_t> exe = read_bytes("/proc/self/exe");
  const std::span<const uint8_t> mapped(m.base, m.size);
  EXPECT_EQ(platform::checksum_and_release(mapped), res::crc32(exe));
  EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), exe.begin(), exe.end()));
  // Part of a page at either end is left mapped; nothing outside is touched.
  const std::vector<uint8_t> local(10000, 7);
  platform::release_module_pages(local.data(), local.size());
  platform::release_module_pages(m.base + 100, 5000);
  EXPECT_TRUE(std::all_of(local.begin(), local.end(), [](uint8_t b) { return b == 7; }));
  EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), exe.begin(), exe.end()));
}

// Copied from the mapping, a write that fills the disk reports what fitted,
// with ERROR_DISK_FULL, and the file holds exactly that much.
TEST_F(ModuleCopyTest, ADiskThatFillsGivesTheShortCountOfWhatFitted) {
  kernel_test::ChildResult r = kernel_test::run_forked([this](int out) {
    const platform::ModuleMapping& m = platform::module_mapping();
    if (!m.base || m.size < 200000) return 4;
    if (!kernel_test::enter_private_mounts()) return kernel_test::kNoNamespace;
    std::string small = path("small");
    mkdir(small.c_str(), 0700);
    if (!kernel_test::mount_tmpfs(small, 0, "size=64k")) return 2;
    HFILE h = _lcreat((small + "/f").c_str(), 0);
    if (h == HFILE_ERROR) return 3;
    const UINT written = _lwrite(h, reinterpret_cast<LPCCH>(m.base), 200000);
    const DWORD error = GetLastError();
    _lclose(h);
    const std::vector<uint8_t> file = read_bytes(small + "/f");
    const bool same = written != static_cast<UINT>(HFILE_ERROR) && file.size() == written &&
                      std::equal(file.begin(), file.end(), m.base);
    kernel_test::put_line(out, std::to_string(written > 0 && written < 200000) + " " + std::to_string(error) + " " +
                                   std::to_string(same));
    return 0;
  });
  if (r.exit_code() == kernel_test::kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_EQ(r.out, "1 112 1\n");
}

}  // namespace
