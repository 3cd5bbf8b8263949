// Folders, the _l* file calls, CreateFileA and its handles, sharing modes.
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "kernel_test_support.h"

namespace {

using kernel_test::bytes_of;
using kernel_test::read_bytes;
using kernel_test::write_bytes;

class FolderTest : public kernel_test::KernelTest {};

// Uses lstat, so a link reports its own mode, not its target's. The mask drops the file type and
// keeps the permission, set-id and sticky bits, so an unexpected special bit fails an exact
// comparison.
mode_t mode_of(const std::string& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The system takes the umask bits away from the mode given to mkdir: under 0777 a request for 0700
// would end as 0. The exact mode therefore cannot be left to that call alone.
TEST_F(FolderTest, CreatedFolderIsExactly0700WhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    std::string folder = path("KVW" + std::to_string(mask) + ".TMP");
    // The umask belongs to the whole process, so it is put back right after the call and before
    // the assertion, which could leave the test early.
    mode_t old = umask(mask);
    BOOL made = CreateDirectoryA(folder.c_str(), nullptr);
    umask(old);
    ASSERT_TRUE(made);
    EXPECT_EQ(mode_of(folder), 0700u);
  }
}

TEST_F(FolderTest, AnythingUnderTheNameMakesItFail) {
  std::filesystem::create_directory(path("dir"));
  write_bytes(path("file"), bytes_of("keep"));
  std::filesystem::create_directory_symlink(path("dir"), path("link"));
  // The dangling link is the hard case: a check that follows links would find nothing there and
  // take the name as free.
  std::filesystem::create_symlink(path("nowhere"), path("dangling"));
  for (const char* name : {"dir", "file", "link", "dangling"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA(path(name).c_str(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  }
  EXPECT_FALSE(std::filesystem::exists(path("nowhere")));  // the link was not followed
  EXPECT_TRUE(std::filesystem::is_symlink(path("dangling")));
  EXPECT_EQ(read_bytes(path("file")), bytes_of("keep"));
  // A missing parent gives path not found for a new folder, while _lcreat reports file not found
  // for the same situation; callers can see the difference.
  SetLastError(0);
  EXPECT_FALSE(CreateDirectoryA(path("missing/sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// The names mix both separators, since the temporary directory uses slashes. The checks with slash
// paths show that real nested folders were made and not one name containing a backslash.
TEST_F(FolderTest, BackslashesAreSeparators) {
  std::string win = dir() + "\\A";
  ASSERT_TRUE(CreateDirectoryA(win.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((win + "\\B").c_str(), nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(path("A/B")));
  HFILE file = _lcreat((win + "\\B\\f.txt").c_str(), 0);
  ASSERT_NE(file, HFILE_ERROR);
  _lclose(file);
  EXPECT_TRUE(std::filesystem::is_regular_file(path("A/B/f.txt")));
  EXPECT_TRUE(DeleteFileA((win + "\\B\\f.txt").c_str()));
  EXPECT_TRUE(RemoveDirectoryA((win + "\\B").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(win.c_str()));
  EXPECT_TRUE(std::filesystem::is_empty(dir()));
}

TEST_F(FolderTest, RemoveDirectoryOnlyEmptiesFolders) {
  std::filesystem::create_directory(path("full"));
  write_bytes(path("full/x"), {});
  std::filesystem::create_directory(path("target"));
  // The link's target is empty, so only the link itself can be the reason for refusal; following
  // it would remove the target.
  std::filesystem::create_directory_symlink(path("target"), path("link"));
  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryA(path("full").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryA(path("link").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(path("target")));
  SetLastError(0);
  EXPECT_FALSE(RemoveDirectoryA(path("missing").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The second deletion of the link fails with file not found, which shows that the first took the
// link away while its target kept its contents.
TEST_F(FolderTest, DeleteFileRefusesFoldersAndDeletesLinksNotTargets) {
  std::filesystem::create_directory(path("dir"));
  write_bytes(path("target"), bytes_of("t"));
  std::filesystem::create_symlink(path("target"), path("link"));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA(path("dir").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(std::filesystem::is_directory(path("dir")));
  EXPECT_TRUE(DeleteFileA(path("link").c_str()));
  EXPECT_EQ(read_bytes(path("target")), bytes_of("t"));
  SetLastError(0);
  EXPECT_FALSE(DeleteFileA(path("link").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// ---- _lcreat family -----------------------------------------------------

// Another user of a shared temporary directory renames our folder away and
// plants one of the same name. Nothing is opened or created under the name
// any more, while deleting still reaches our own folder wherever it went.
TEST_F(FolderTest, AFolderRenamedAwayAndReplacedIsNeitherUsedNorLeftBehind) {
  std::string folder = path("KVW1.TMP");
  std::string moved = path("moved-away");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::string win_file = folder + "\\SETUP.EXE";
  HFILE file = _lcreat(win_file.c_str(), 0);
  ASSERT_NE(file, HFILE_ERROR);
  ASSERT_EQ(_lwrite(file, "ours", 4), 4u);
  _lclose(file);

  // The replacement gets the same name, the same 0700 mode and a file of the same name. Only the
  // identity of the directory tells it from ours, so a check of name or mode would be fooled.
  ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  write_bytes(folder + "/SETUP.EXE", bytes_of("planted"));

  // Each kind of call that reaches into the folder is tried: opening, both ways of creating,
  // making a temporary name and making a subfolder. The planted file exists and could be read, so
  // the refusal is not a plain lookup failure.
  EXPECT_EQ(_lopen(win_file.c_str(), OF_READ), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(_lcreat((folder + "\\NEW").c_str(), 0), HFILE_ERROR);
  EXPECT_EQ(CreateFileA(win_file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA(folder.c_str(), "KVZ", 0, name), 0u);
  EXPECT_FALSE(CreateDirectoryA((folder + "\\SUB").c_str(), nullptr));
  EXPECT_FALSE(std::filesystem::exists(folder + "/NEW"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/SUB"));

  // Removal by the same names empties and removes our folder, not theirs.
  EXPECT_TRUE(DeleteFileA(win_file.c_str()));
  // Works only after the deletion above has emptied our folder under its new name. The planted
  // folder still has its file, so removing by the visible path would have failed as not empty.
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
  EXPECT_FALSE(std::filesystem::exists(moved));
  EXPECT_EQ(read_bytes(folder + "/SETUP.EXE"), bytes_of("planted"));
}

// Our folder is still in place, but somebody made it readable or handed it
// over: it is no longer private, and nothing more goes into it.
TEST_F(FolderTest, AFolderNoLongerPrivateIsRefused) {
  std::string folder = path("KVW2.TMP");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  HFILE file = _lcreat((folder + "\\A").c_str(), 0);
  ASSERT_NE(file, HFILE_ERROR);
  _lclose(file);
  // The folder is the same one as before and only its mode has changed, so identity alone is not
  // enough. Once 0700 is back the same create succeeds, so the state is looked at on use and a
  // refusal is not remembered.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(_lcreat((folder + "\\B").c_str(), 0), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  HFILE again = _lcreat((folder + "\\B").c_str(), 0);
  EXPECT_NE(again, HFILE_ERROR);
  _lclose(again);
  // A folder inside is made through the held one, and held in turn.
  ASSERT_TRUE(CreateDirectoryA((folder + "\\SUB").c_str(), nullptr));
  HFILE deep = _lcreat((folder + "\\SUB\\C").c_str(), 0);
  EXPECT_NE(deep, HFILE_ERROR);
  _lclose(deep);
  // Clean-up goes from the inside out, as RemoveDirectoryA refuses a folder that still has
  // entries.
  EXPECT_TRUE(DeleteFileA((folder + "\\SUB\\C").c_str()));
  EXPECT_TRUE(RemoveDirectoryA((folder + "\\SUB").c_str()));
  EXPECT_TRUE(DeleteFileA((folder + "\\A").c_str()));
  EXPECT_TRUE(DeleteFileA((folder + "\\B").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

class LFileTest : public kernel_test::KernelTest {};

TEST_F(LFileTest, LcreatCreatesOrEmptiesWithNormalMode) {
  std::string file = path("entry");
  write_bytes(file, bytes_of("old contents"));
  // Fixes the umask so that the modes below are predictable: 0666 without 022 is 0644, and 0444
  // loses nothing. It is restored before any assertion can end the test.
  mode_t old = umask(022);
  HFILE h = _lcreat(file.c_str(), 0);
  HFILE ro = _lcreat(path("readonly").c_str(), 1);
  umask(old);
  ASSERT_NE(h, HFILE_ERROR);
  ASSERT_NE(ro, HFILE_ERROR);
  // An HFILE is the descriptor number itself here, so fcntl can take it directly. The
  // close-on-exec flag keeps it from programs started later.
  EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  EXPECT_EQ(_lwrite(h, "new", 3), 3u);
  EXPECT_EQ(_lclose(h), 0);
  EXPECT_EQ(_lclose(ro), 0);
  EXPECT_EQ(read_bytes(file), bytes_of("new"));
  EXPECT_EQ(mode_of(file), 0644u);
  EXPECT_EQ(mode_of(path("readonly")), 0444u);
  SetLastError(0);
  EXPECT_EQ(_lcreat(path("missing/entry").c_str(), 0), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(LFileTest, LopenWritesFromTheStartAndReadsBack) {
  std::string file = path("entry");
  write_bytes(file, bytes_of("0123456789"));
  HFILE w = _lopen(file.c_str(), OF_WRITE | OF_SHARE_EXCLUSIVE);
  ASSERT_NE(w, HFILE_ERROR);
  EXPECT_EQ(_lwrite(w, "ab", 2), 2u);
  EXPECT_EQ(_lclose(w), 0);
  EXPECT_EQ(read_bytes(file), bytes_of("ab23456789"));  // neither appended nor emptied
  HFILE r = _lopen(file.c_str(), OF_READ);
  ASSERT_NE(r, HFILE_ERROR);
  char buffer[32] = {};
  // The buffer has room for 32 bytes but the file has 10, so a short count is normal here. The
  // next read gives 0, which means the end and not an error. The zeroed buffer also ends the
  // string for the comparison.
  EXPECT_EQ(_lread(r, buffer, sizeof buffer), 10u);  // stops at the end
  EXPECT_STREQ(buffer, "ab23456789");
  EXPECT_EQ(_lread(r, buffer, sizeof buffer), 0u);
  // The return type is unsigned, so the error value -1 appears as the largest UINT and has to be
  // cast before comparing.
  EXPECT_EQ(_lwrite(r, "x", 1), static_cast<UINT>(HFILE_ERROR));  // opened for reading
  EXPECT_EQ(_lclose(r), 0);
  SetLastError(0);
  EXPECT_EQ(_lopen(path("missing").c_str(), OF_READ), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  std::filesystem::create_directory(path("dir"));
  EXPECT_EQ(_lopen(path("dir").c_str(), OF_READ), HFILE_ERROR);
  // The low bits choose the access: 0 reads, 1 writes and 2 does both. The value 3 names none of
  // them and is refused although the file exists.
  EXPECT_EQ(_lopen(file.c_str(), 0x3), HFILE_ERROR);  // no such access mode
}

TEST_F(LFileTest, WritesOfEverySizeLandWhole) {
  // The sizes cover nothing at all, a single byte, both sides of 32 KiB and a full MiB. Writing
  // zero bytes must return 0 and not the error value.
  for (UINT size : {0u, 1u, 4096u, 32768u, 32769u, 1u << 20}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> data = kernel_test::sample_bytes(size, size);
    std::string file = path("w" + std::to_string(size));
    HFILE h = _lcreat(file.c_str(), 0);
    ASSERT_NE(h, HFILE_ERROR);
    EXPECT_EQ(_lwrite(h, reinterpret_cast<LPCCH>(data.data()), size), size);
    EXPECT_EQ(_lclose(h), 0);
    EXPECT_EQ(read_bytes(file), data);
  }
}

// Being an open descriptor is not enough: the calls accept only numbers these functions opened and
// have not closed yet. Otherwise a stray 0 or 2 would close or write the standard streams of the
// process.
TEST_F(LFileTest, OnlyOwnHandlesAreAccepted) {
  HFILE h = _lcreat(path("f").c_str(), 0);
  ASSERT_NE(h, HFILE_ERROR);
  EXPECT_EQ(_lclose(h), 0);
  SetLastError(0);
  EXPECT_EQ(_lclose(h), HFILE_ERROR);  // twice
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Standard input is no file of ours: it is neither closed nor written.
  EXPECT_EQ(_lclose(0), HFILE_ERROR);
  // F_GETFD gives -1 on a closed descriptor, so this proves that standard input survived the
  // refused close.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  EXPECT_EQ(_lwrite(2, "x", 1), static_cast<UINT>(HFILE_ERROR));
  char c;
  EXPECT_EQ(_lread(h, &c, 1), static_cast<UINT>(HFILE_ERROR));
  EXPECT_EQ(_lclose(HFILE_ERROR), HFILE_ERROR);
}

// The device opens normally and fails each write for lack of space, so the error path can be
// tested without filling a disk. A failed write leaves the handle valid, and closing it still
// succeeds.
TEST_F(LFileTest, FullDeviceIsAnErrorNotASuccess) {
  HFILE h = _lopen("/dev/full", OF_WRITE);
  ASSERT_NE(h, HFILE_ERROR);
  SetLastError(0);
  EXPECT_EQ(_lwrite(h, "data", 4), static_cast<UINT>(HFILE_ERROR));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(_lclose(h), 0);
}

// A disk that fills part way through a write reports the bytes that did get
// written, so the caller sees fewer bytes than it gave.
TEST_F(LFileTest, DiskFullPartWayIsAShortCount) {
  // Runs in a forked child because a private mount namespace changes the process that enters it.
  // Failed checks there would not reach the parent, so the child sends one line of results and
  // uses exit codes 2 and 3 for broken set-up.
  kernel_test::ChildResult r = kernel_test::run_forked([this](int out) {
    if (!kernel_test::enter_private_mounts()) return kernel_test::kNoNamespace;
    std::string small = path("small");
    mkdir(small.c_str(), 0700);
    if (!kernel_test::mount_tmpfs(small, 0, "size=64k")) return 2;
    // The 256 KiB are four times what the file system can hold, so the first write is bound to
    // stop part way and the second finds no room.
    std::vector<char> data(256 * 1024, 'x');
    HFILE h = _lcreat((small + "/f").c_str(), 0);
    if (h == HFILE_ERROR) return 3;
    UINT first = _lwrite(h, data.data(), static_cast<UINT>(data.size()));
    // The error is taken right after the call, before another one can replace it. A short count
    // still sets the disk full code, so a caller can learn the reason without writing again.
    DWORD first_error = GetLastError();
    UINT second = _lwrite(h, data.data(), 1024);
    DWORD second_error = GetLastError();
    _lclose(h);
    HANDLE f = CreateFileA((small + "/g").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // A value no write would give, so the 0 printed later shows that WriteFile stores a count even
    // when it fails.
    DWORD written = 12345;
    BOOL ok = WriteFile(f, data.data(), 4096, &written, nullptr);
    DWORD write_error = GetLastError();
    CloseHandle(f);
    // The fields are: whether the first count was short but not zero, its error, the second count
    // as a signed number, its error, then the result, count and error of WriteFile. Code 112 is
    // ERROR_DISK_FULL.
    kernel_test::put_line(out, std::to_string(first > 0 && first < data.size()) + " " + std::to_string(first_error) +
                                   " " + std::to_string(static_cast<int>(second)) + " " + std::to_string(second_error) +
                                   " " + std::to_string(ok) + " " + std::to_string(written) + " " +
                                   std::to_string(write_error));
    return 0;
  });
  // Some systems do not let this user create a mount namespace; that says nothing about the file
  // calls, so the test is skipped.
  if (r.exit_code() == kernel_test::kNoNamespace) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_EQ(r.exit_code(), 0) << r.out;
  // short count with ERROR_DISK_FULL; then HFILE_ERROR; WriteFile FALSE with 0 written
  EXPECT_EQ(r.out, "1 112 -1 112 0 0 112\n");
}

// ---- sharing ---------------------------------------------------------------

TEST_F(LFileTest, SharingModesConflictAsWindowsWouldRefuse) {
  struct Case {
    const char* label;
    int first;
    int second;
    bool conflict;
  } cases[] = {
      {"exclusive writer, then reader denying writes", OF_WRITE | OF_SHARE_EXCLUSIVE, OF_READ | OF_SHARE_DENY_WRITE,
       true},
      {"exclusive writer, then exclusive writer", OF_WRITE | OF_SHARE_EXCLUSIVE, OF_WRITE | OF_SHARE_EXCLUSIVE, true},
      {"reader denying writes, then exclusive writer", OF_READ | OF_SHARE_DENY_WRITE, OF_WRITE | OF_SHARE_EXCLUSIVE,
       true},
      {"reader denying writes, then writer denying writes", OF_READ | OF_SHARE_DENY_WRITE,
       OF_WRITE | OF_SHARE_DENY_WRITE, true},
      {"deny read, then reader denying writes", OF_READ | OF_SHARE_DENY_READ, OF_READ | OF_SHARE_DENY_WRITE, true},
      {"two readers denying writes", OF_READ | OF_SHARE_DENY_WRITE, OF_READ | OF_SHARE_DENY_WRITE, false},
      {"deny none twice", OF_READWRITE | OF_SHARE_DENY_NONE, OF_READWRITE | OF_SHARE_DENY_NONE, false},
  };
  std::string file = path("shared");
  write_bytes(file, bytes_of("contents"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HFILE first = _lopen(file.c_str(), c.first);
    ASSERT_NE(first, HFILE_ERROR);
    SetLastError(0);
    HFILE second = _lopen(file.c_str(), c.second);
    if (c.conflict) {
      EXPECT_EQ(second, HFILE_ERROR);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      EXPECT_NE(second, HFILE_ERROR);
      _lclose(second);
    }
    // In the cases without conflict the second handle is already closed, so after this line nobody
    // holds the file and the last open must succeed in each case.
    EXPECT_EQ(_lclose(first), 0);
    // Closing ends the sharing restriction.
    HFILE after = _lopen(file.c_str(), c.second);
    EXPECT_NE(after, HFILE_ERROR);
    _lclose(after);
  }
}

// A create that loses on sharing must not have emptied the file first.
TEST_F(LFileTest, RefusedCreateLeavesTheHeldFileIntact) {
  std::string file = path("held");
  write_bytes(file, bytes_of("precious"));
  // The holder stays open through all the refused calls. Emptying a file as part of opening it
  // would destroy the contents before the conflict is found, so the sharing check has to come
  // first.
  HFILE holder = _lopen(file.c_str(), OF_WRITE | OF_SHARE_EXCLUSIVE);
  ASSERT_NE(holder, HFILE_ERROR);
  OFSTRUCT ofs{};
  // LZOpenFileA reports failure as a negative number and puts the reason in the OFSTRUCT, not only
  // in the last error.
  EXPECT_LT(LZOpenFileA(file.data(), &ofs, OF_CREATE | OF_SHARE_EXCLUSIVE), 0);
  EXPECT_EQ(ofs.nErrCode, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // Opens that share everything, or claim no sharing mode, do not empty it either.
  EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_EQ(_lcreat(file.c_str(), 0), HFILE_ERROR);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(read_bytes(file), bytes_of("precious"));
  _lclose(holder);
  // Once it is let go, the same create goes through.
  HFILE again = _lcreat(file.c_str(), 0);
  ASSERT_NE(again, HFILE_ERROR);
  EXPECT_EQ(_lclose(again), 0);
  // The same call now empties the file, so the contents survived earlier because of the holder and
  // not because _lcreat keeps old data.
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// ---- CreateFileA -----------------------------------------------------------

class CreateFileTest : public kernel_test::KernelTest {};

TEST_F(CreateFileTest, ReadsWholeFileAsTheStubDoes) {
  std::vector<uint8_t> data = kernel_test::sample_bytes(100000, 3);
  write_bytes(path("readme.txt"), data);
  HANDLE h =
      CreateFileA(path("readme.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_NE(h, nullptr);
  // Starts from a value that is not zero, so the check below shows that the high word is written
  // even for a small file.
  DWORD high = 77;
  EXPECT_EQ(GetFileSize(h, &high), data.size());
  EXPECT_EQ(high, 0u);
  // Ten bytes more than the file holds, so the read must stop at the end by itself: 100000 bytes
  // arrive, not 100010.
  std::vector<uint8_t> buffer(data.size() + 10);
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr));
  EXPECT_EQ(got, data.size());  // to the end, not one read(2)'s worth
  buffer.resize(got);
  EXPECT_EQ(buffer, data);
  // At the end of the file the call succeeds with a count of 0. A caller must test the count to
  // find the end, as FALSE is kept for real errors.
  EXPECT_TRUE(ReadFile(h, buffer.data(), 10, &got, nullptr));
  EXPECT_EQ(got, 0u);
  // Opened without sharing: a second open is refused until the first closes.
  EXPECT_EQ(CreateFileA(path("readme.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // Share mode 0 shuts out even a second reader, unlike two _lopen readers that only deny writes.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(CloseHandle(h));
  SetLastError(0);
  EXPECT_FALSE(ReadFile(h, buffer.data(), 10, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A closed handle has no size, so the error value comes back; a null pointer for the high word
  // is allowed.
  EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
}

// Success also sets the last error. The two ALWAYS forms report ERROR_ALREADY_EXISTS if the file
// was there, which is how a caller learns it; other successes store ERROR_SUCCESS.
TEST_F(CreateFileTest, Dispositions) {
  std::string file = path("f");
  struct Case {
    const char* label;
    bool exists_before;
    DWORD disposition;
    bool succeeds;
    DWORD error;          // last error after the call
    const char* content;  // afterwards; nullptr: no file
  } cases[] = {
      {"CREATE_NEW, absent", false, CREATE_NEW, true, ERROR_SUCCESS, ""},
      {"CREATE_NEW, present", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {"CREATE_ALWAYS, absent", false, CREATE_ALWAYS, true, ERROR_SUCCESS, ""},
      {"CREATE_ALWAYS, present", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"OPEN_ALWAYS, absent", false, OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
      {"OPEN_ALWAYS, present", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {"OPEN_EXISTING, absent", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"TRUNCATE_EXISTING, present", true, TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a known state, whatever the one before left. Removing a file that is
    // absent is no error here.
    std::filesystem::remove(file);
    if (c.exists_before) write_bytes(file, bytes_of("old"));
    // Not an expected code in any row, so a successful call that leaves the last error untouched
    // is caught too.
    SetLastError(12345);
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.succeeds);
    // Read before the handle is closed, since CloseHandle could change the value.
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // An empty string means the file exists with no bytes, while a null pointer means there must
    // be no file.
    if (c.content) {
      EXPECT_EQ(read_bytes(file), bytes_of(c.content));
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
}

TEST_F(CreateFileTest, WriteThenSizeIncludingTheHighWord) {
  HANDLE h = CreateFileA(path("big").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(GetFileSize(h, nullptr), 3u);
  // A sparse file of 5 GiB + 3 bytes: low and high words apart.
  ASSERT_EQ(truncate(path("big").c_str(), (int64_t{5} << 30) + 3), 0);
  DWORD high = 0;
  // 5 GiB is 0x140000000, so adding 3 leaves 0x40000003 in the low word and 1 in the high word.
  // The file grew through its path while the handle was open, so the size must be asked for anew
  // and not kept from the open.
  EXPECT_EQ(GetFileSize(h, &high), 0x40000003u);
  EXPECT_EQ(high, 1u);
  EXPECT_TRUE(CloseHandle(h));

  HANDLE full =
      CreateFileA("/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(full, INVALID_HANDLE_VALUE);
  SetLastError(0);
  // WriteFile answers FALSE when no byte could be written, with the same disk full code as
  // _lwrite.
  EXPECT_FALSE(WriteFile(full, "abc", 3, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_TRUE(CloseHandle(full));

  std::filesystem::create_directory(path("dir"));
  SetLastError(0);
  // Opening a folder is refused even for reading, where a plain POSIX open would succeed, so it
  // needs a check of its own.
  EXPECT_EQ(CreateFileA(path("dir").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
