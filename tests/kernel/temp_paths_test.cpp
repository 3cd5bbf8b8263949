// GetTempPathA and GetTempFileNameA.
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "kernel_test_support.h"

namespace {

using kernel_test::KernelTest;

// Folds both ways the call can refuse into "<failed>": 0 stands for an error, and a result of at
// least the buffer size is the length the call would need. A real result ends in a slash, so it
// can't be mistaken for that marker.
std::string temp_path() {
  char buffer[MAX_PATH];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  if (n == 0 || n >= sizeof buffer) return "<failed>";
  // On success the count leaves out the NUL. This has to be an EXPECT because gtest's ASSERT
  // macros can't return from a function that yields a value.
  EXPECT_EQ(n, strlen(buffer));
  return buffer;
}

class TempPathTest : public KernelTest {};

TEST_F(TempPathTest, UsesTmpdirWithOneTrailingSlash) {
  // Nothing is set here first, so this relies on the fixture having left TMPDIR naming dir().
  EXPECT_EQ(temp_path(), dir() + "/");
  setenv("TMPDIR", (dir() + "///").c_str(), 1);
  EXPECT_EQ(temp_path(), dir() + "/");
}

TEST_F(TempPathTest, RelativeTmpdirIsMadeAbsolute) {
  std::filesystem::create_directory(path("sub"));
  std::filesystem::path old = std::filesystem::current_path();
  // The working directory belongs to the whole process, so the result is taken while it is changed
  // and compared only after it has been put back.
  std::filesystem::current_path(dir());
  setenv("TMPDIR", "sub", 1);
  std::string got = temp_path();
  std::filesystem::current_path(old);
  // The system reports the working directory with links resolved, so dir() must be made canonical
  // before the two can match.
  EXPECT_EQ(got, std::filesystem::canonical(dir()).string() + "/sub/");
}

TEST_F(TempPathTest, UnusableTmpdirFallsBackAsIfUnset) {
  unsetenv("TMPDIR");
  std::string fallback = temp_path();
  ASSERT_NE(fallback, "<failed>");
  EXPECT_TRUE(fallback == "/tmp/" || fallback == "/var/tmp/") << fallback;
  kernel_test::write_bytes(path("file"), {});
  std::filesystem::create_directory(path("back\\slash"));
  std::filesystem::create_directory_symlink(path("back\\slash"), path("link"));
  const std::string cases[] = {path("missing"), path("file"), path("back\\slash"), ""};
  for (const std::string& tmpdir : cases) {
    SCOPED_TRACE(tmpdir);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    EXPECT_EQ(temp_path(), fallback);
  }
  // A link of this user's to a usable folder stands for that folder, given
  // resolved: re-pointing the link later changes nothing of what was given.
  std::filesystem::create_directory(path("real"));
  std::filesystem::create_directory_symlink(path("real"), path("link-to-real"));
  setenv("TMPDIR", path("link-to-real").c_str(), 1);
  EXPECT_EQ(temp_path(), std::filesystem::canonical(path("real")).string() + "/");
  if (geteuid() == 0) {
    // Another user's link: that user chooses where it leads, at any time.
    ASSERT_EQ(lchown(path("link-to-real").c_str(), 65534, 65534), 0);
    EXPECT_EQ(temp_path(), fallback);
  }
}

// A folder in which somebody else may rename or replace ours is passed over;
// the sticky bit is what makes a shared folder such as /tmp safe.
TEST_F(TempPathTest, DirectoriesOthersCouldRearrangeArePassedOver) {
  unsetenv("TMPDIR");
  std::string fallback = temp_path();
  struct Case {
    const char* name;
    mode_t mode;
    bool usable;
  };
  // Write permission for group or others rules a folder out unless the sticky bit is set: 0770 and
  // 0703 fail, 01770 passes, and 0755 passes because others may only read and search.
  const Case cases[] = {
      {"private", 0700, true},         {"shared-sticky", 01777, true},  {"group-sticky", 01770, true},
      {"world-writable", 0777, false}, {"group-writable", 0770, false}, {"other-writable", 0703, false},
      {"readable-only", 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = path(c.name);
    std::filesystem::create_directory(folder);
    // The mode is set separately because the umask would strip bits from a mode given at creation.
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    setenv("TMPDIR", folder.c_str(), 1);
    EXPECT_EQ(temp_path(), c.usable ? folder + "/" : fallback);
  }
  // Giving a folder to another user needs root, so the check is left out for ordinary users.
  if (geteuid() == 0) {
    // Owned by another user: that user could rename what we make in it.
    std::string theirs = path("theirs");
    std::filesystem::create_directory(theirs);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    setenv("TMPDIR", theirs.c_str(), 1);
    EXPECT_EQ(temp_path(), fallback);
  }
}

// The two results count differently: the length needed includes the NUL, the length written
// doesn't. If the expected path has 21 characters, a size of 21 returns 22 and a size of 22
// returns 21.
TEST_F(TempPathTest, TooSmallBufferGetsTheLengthNeededAndNothingWritten) {
  std::string expected = dir() + "/";
  DWORD length = static_cast<DWORD>(expected.size());
  std::vector<char> buffer(MAX_PATH, '#');
  EXPECT_EQ(GetTempPathA(length, buffer.data()), length + 1);  // one short: no room for the NUL
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(GetTempPathA(0, nullptr), length + 1);
  EXPECT_EQ(GetTempPathA(length + 1, buffer.data()), length);  // exactly enough
  EXPECT_EQ(std::string(buffer.data()), expected);
  // The NUL sits at buffer[length], so the filler right behind it shows that nothing more was
  // written.
  EXPECT_EQ(buffer[length + 1], '#');
}

// Setup programs run from the temporary folder, so a noexec mount is passed
// over. Mounts are made in a private namespace of a child process.
TEST_F(TempPathTest, NoexecDirectoriesArePassedOver) {
  // The child sends its results as text lines through out. Exit codes 2 to 6 tell which mount
  // failed.
  kernel_test::ChildResult r = kernel_test::run_forked([](int out) {
    if (!kernel_test::enter_private_mounts()) return kernel_test::kNoNamespace;
    auto report = [out](const char* label) { kernel_test::put_line(out, std::string(label) + "=" + temp_path()); };
    // Fresh /var/tmp and /tmp of known kind, and TMPDIR candidates inside /var/tmp.
    if (!kernel_test::mount_tmpfs("/var/tmp", MS_NOSUID)) return 2;
    // These folders must come after the mount on /var/tmp, which hides whatever was there before.
    mkdir("/var/tmp/exec", 0700);
    mkdir("/var/tmp/noexec", 0700);
    if (!kernel_test::mount_tmpfs("/var/tmp/noexec", MS_NOEXEC)) return 3;
    if (!kernel_test::mount_tmpfs("/tmp", MS_NOSUID)) return 4;
    setenv("TMPDIR", "/var/tmp/exec", 1);
    report("exec_tmpdir");
    setenv("TMPDIR", "/var/tmp/noexec", 1);
    // Both /tmp and /var/tmp would do at this point, so getting /tmp shows that it is tried first.
    report("noexec_tmpdir");
    // This mount covers the earlier /tmp. TMPDIR still names the noexec folder, which leaves
    // /var/tmp as the one candidate.
    if (!kernel_test::mount_tmpfs("/tmp", MS_NOEXEC)) return 5;
    report("noexec_tmp");
    if (!kernel_test::mount_tmpfs("/var/tmp", MS_NOEXEC)) return 6;
    unsetenv("TMPDIR");
    char buffer[MAX_PATH];
    DWORD none = GetTempPathA(sizeof buffer, buffer);
    // Read at once, before the output calls can change the last error.
    DWORD error = GetLastError();
    kernel_test::put_line(out, "none=" + std::to_string(none) + "," + std::to_string(error));
    return 0;
  });
  // The skip has to come before the exit code check, which would report a missing namespace as a
  // failure.
  if (r.exit_code() == kernel_test::kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_EQ(r.out,
            "exec_tmpdir=/var/tmp/exec/\n"
            "noexec_tmpdir=/tmp/\n"
            "noexec_tmp=/var/tmp/\n"
            "none=0,3\n");
}

class TempFileNameTest : public KernelTest {};

TEST_F(TempFileNameTest, ComposesWithoutCreatingAnything) {
  struct Case {
    const char* dir;
    const char* prefix;
    UINT unique;
    const char* expected;
  } cases[] = {
      {"C:\\TEMP\\", "KVW", 0x1a2b, "C:\\TEMP\\KVW1A2B.TMP"},  // upper-case hex
      {"/tmp/x/", "KVW", 0x12345, "/tmp/x/KVW2345.TMP"},       // low 16 bits only
      {"/tmp/x/", "KVZ", 0x10000, "/tmp/x/KVZ0.TMP"},          // low bits zero: "0"
      {"/tmp/x/", "KVW", 0xF, "/tmp/x/KVWF.TMP"},              // no padding
      {"/tmp/x", "KVW", 0xBEEF, "/tmp/x/KVWBEEF.TMP"},         // separator added
      {"C:\\TEMP", "KVW", 1, "C:\\TEMP/KVW1.TMP"},
      {"/tmp/x/", "LONGER", 0xABC, "/tmp/x/LONABC.TMP"},  // prefix cut to 3
      {"/tmp/x/", "", 7, "/tmp/x/7.TMP"},
      {"/tmp/x/", nullptr, 7, "/tmp/x/7.TMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    char name[MAX_PATH];
    // The whole number is returned although the name uses its low 16 bits: 0x12345 gives
    // KVW2345.TMP and returns 0x12345.
    EXPECT_EQ(GetTempFileNameA(c.dir, c.prefix, c.unique, name), c.unique);
    EXPECT_STREQ(name, c.expected);
  }
  char name[MAX_PATH];
  std::string folder = dir() + "/";
  // A real folder is used here, so the empty listing below proves that a nonzero number creates no
  // file.
  ASSERT_EQ(GetTempFileNameA(folder.c_str(), "KVW", 0x77, name), 0x77u);
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
  // The result may overwrite the directory argument itself.
  char shared[MAX_PATH];
  strcpy(shared, folder.c_str());
  ASSERT_EQ(GetTempFileNameA(shared, "KVW", 0x77, shared), 0x77u);
  EXPECT_STREQ(shared, name);
}

TEST_F(TempFileNameTest, ANameThatWouldNotFitMaxPathFails) {
  // dir + "KVW" + "FFFF" + ".TMP" + NUL: 11 characters and the NUL after the folder.
  std::string fits(MAX_PATH - 1 - 11, 'd');
  fits.back() = '/';
  std::string too_long(fits.size() + 1, 'd');
  too_long.back() = '/';
  char name[MAX_PATH + 16];
  memset(name, '#', sizeof name);
  EXPECT_EQ(GetTempFileNameA(fits.c_str(), "KVW", 0xFFFF, name), 0xFFFFu);
  EXPECT_EQ(strlen(name), MAX_PATH - 1u);
  memset(name, '#', sizeof name);
  // Cleared so that an older error code can't satisfy the check below.
  SetLastError(0);
  EXPECT_EQ(GetTempFileNameA(too_long.c_str(), "KVW", 0xFFFF, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(name[0], '#');
  EXPECT_EQ(GetTempFileNameA(nullptr, "KVW", 1, name), 0u);
}

TEST_F(TempFileNameTest, ZeroMakesANewEmptyFileEachTime) {
  std::string folder = dir() + "/";
  char first[MAX_PATH], second[MAX_PATH];
  UINT a = GetTempFileNameA(folder.c_str(), "KVW", 0, first);
  // The same arguments again: the first file now exists, so the call has to settle on another
  // number.
  UINT b = GetTempFileNameA(folder.c_str(), "KVW", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_STRNE(first, second);
  for (const char* made : {first, second}) {
    struct stat st {};
    ASSERT_EQ(stat(made, &st), 0) << made;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(made).rfind(folder + "KVW", 0), 0u) << made;
  }
  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA(path("missing/").c_str(), "KVW", 0, name), 0u);
}

}  // namespace
