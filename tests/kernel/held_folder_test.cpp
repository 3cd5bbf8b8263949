// A held folder's descriptor as its holders see it: open for as long as they
// hold the folder, its removal included.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/held_folder.h"
#include "kernel_test_support.h"

namespace {

class HeldFolderTest : public kernel_test::KernelTest {};

// A call that took the folder (ShellExecuteExA's working folder, a name
// resolved inside it) keeps using its descriptor while another call removes
// the folder: the descriptor must still be the folder's, never closed (EBADF)
// or, worse, reused by a later open for some other file.
TEST_F(HeldFolderTest, TheDescriptorOutlivesTheRemovalForWhoeverHoldsTheFolder) {
  std::string folder = path("KVW3.TMP");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::shared_ptr<platform::HeldFolder> held = platform::held_folder_at(folder);
  ASSERT_TRUE(held);
  platform::HeldName inside = platform::resolve_held(folder + "/A");
  ASSERT_EQ(inside.folder, held);

  ASSERT_TRUE(RemoveDirectoryA(folder.c_str()));
  EXPECT_TRUE(held->removed());
  struct stat st {};
  ASSERT_EQ(fstat(held->fd, &st), 0) << strerror(errno);
  EXPECT_EQ(st.st_ino, held->ino);
  EXPECT_EQ(st.st_dev, held->dev);
  EXPECT_EQ(st.st_nlink, 0u);  // the removed folder itself, not a new file

  // And the removed folder is not found again by its names.
  EXPECT_EQ(platform::open_resolved(folder + "/A", O_RDWR | O_CREAT, 0600), -ENOENT);
  EXPECT_FALSE(DeleteFileA((folder + "/A").c_str()));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// A file the layer wrote and then deleted (the raw copy of an entry) frees
// its inode number, which the file system hands to the next file made, even
// one planted in the folder by someone else. Only files still there count as
// written: otherwise a planted program could pass for the extracted one.
TEST_F(HeldFolderTest, AFileDeletedByTheLayerNoLongerCountsAsWritten) {
  std::string folder = path("KVW4.TMP");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::shared_ptr<platform::HeldFolder> held = platform::held_folder_at(folder);
  ASSERT_TRUE(held);
  const std::string kept = folder + "/KEPT", gone = folder + "/KVZ4.TMP";
  struct stat kept_st {}, gone_st {};
  for (const std::string* name : {&kept, &gone}) {
    const int fd = platform::open_resolved(*name, O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0) << strerror(-fd);
    ASSERT_EQ(fstat(fd, name == &kept ? &kept_st : &gone_st), 0);
    close(fd);
  }
  ASSERT_TRUE(held->wrote(gone_st));
  ASSERT_TRUE(DeleteFileA(gone.c_str()));
  EXPECT_FALSE(held->wrote(gone_st));
  EXPECT_TRUE(held->wrote(kept_st));
  ASSERT_TRUE(DeleteFileA(kept.c_str()));
  ASSERT_TRUE(RemoveDirectoryA(folder.c_str()));
}

}  // namespace
