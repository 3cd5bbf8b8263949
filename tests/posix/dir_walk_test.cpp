/*
 * Checks walk_tree and list_folder against a small real tree that Fixture builds afresh for each
 * case. The walk tests record or count what the visitor is handed, so a wrong order or a followed
 * link shows as a mismatch. Comparing next_free_fd() before and after a call catches a leaked
 * descriptor, on success and on failure.
 */
#include "posix/dir_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "posix/unique_fd.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The lowest free descriptor number: unchanged after a call when the call
// left nothing open.
int next_free_fd() {
  // Duplicates descriptor 0, which must be open, onto the lowest free number; the close frees that
  // number again.
  const int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
  close(fd);
  return fd;
}

void write_file(const fs::path& path) { std::ofstream(path) << "x"; }

//   tree/b/z, tree/b/a/deep, tree/a.txt, tree/link -> ../outside,
//   tree/skip/hidden; outside/secret
struct Fixture {
  // Declaration order matters: tree is built from dir, and root closes before dir is destroyed.
  quorin::test::TempDir dir;
  fs::path tree = dir / "tree";
  posix::UniqueFd root;
  Fixture() {
    fs::create_directories(tree / "b/a");
    fs::create_directories(tree / "skip");
    fs::create_directories(dir / "outside");
    write_file(tree / "b/z");
    write_file(tree / "b/a/deep");
    write_file(tree / "a.txt");
    write_file(tree / "skip/hidden");
    write_file(dir / "outside/secret");
    fs::create_symlink("../outside", tree / "link");
    root.reset(open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
};

std::string kind(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? "/" : S_ISLNK(st.st_mode) ? "@" : S_ISREG(st.st_mode) ? "" : "?";
}

TEST(WalkTree, VisitsDepthFirstInNameOrderWithoutFollowingLinks) {
  Fixture f;
  const int free_before = next_free_fd();
  std::vector<std::string> seen;
  posix::WalkResult result = posix::walk_tree(f.root.get(), [&](const posix::WalkEntry& e) {
    seen.push_back(e.path + kind(e.entry.st) + ":" + std::to_string(e.depth));
    return e.path == "skip" ? posix::WalkStep::SkipFolder : posix::WalkStep::Continue;
  });
  EXPECT_TRUE(result);
  EXPECT_FALSE(result.stopped);
  // Each item is path, kind mark and depth, so folder b/a at depth 1 gives "b/a/:1". Neither
  // outside/secret nor skip/hidden may appear, though the link and the skipped folder themselves
  // do.
  const std::vector<std::string> expected = {"a.txt:0", "b/:0", "b/a/:1", "b/a/deep:2", "b/z:1", "link@:0", "skip/:0"};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(next_free_fd(), free_before);
}

TEST(WalkTree, StopsWhenTheVisitorSaysSo) {
  Fixture f;
  int visits = 0;
  posix::WalkResult result = posix::walk_tree(f.root.get(), [&](const posix::WalkEntry& e) {
    ++visits;
    return e.path == "b/a" ? posix::WalkStep::Stop : posix::WalkStep::Continue;
  });
  EXPECT_TRUE(result) << "stopping is no error";
  EXPECT_TRUE(result.stopped);
  // a.txt, b and b/a, where it stops.
  EXPECT_EQ(visits, 3);
}

// A folder renamed away after its entry was read, and something else put in
// its place before the walk goes in: the walk ends there, never inside.
TEST(WalkTree, RefusesAFolderSwappedForSomethingElse) {
  struct Case {
    const char* what;
    int error;
    void (*swap)(const fs::path& folder, const fs::path& outside);
  };
  // Opening a link without following it fails with ELOOP; a new folder opens normally, so only its
  // identity can give it away, hence ESTALE.
  const Case cases[] = {
      {"a link", ELOOP, [](const fs::path& folder, const fs::path& outside) { fs::create_symlink(outside, folder); }},
      {"another folder", ESTALE, [](const fs::path& folder, const fs::path&) { fs::create_directory(folder); }},
  };
  for (const Case& c : cases) {
    Fixture f;
    const int free_before = next_free_fd();
    std::vector<std::string> seen;
    posix::WalkResult result = posix::walk_tree(f.root.get(), [&](const posix::WalkEntry& e) {
      seen.push_back(e.path);
      if (e.path == "b") {
        // Moving the folder instead of deleting it keeps its inode in use, so the replacement
        // cannot receive the same number.
        fs::rename(f.tree / "b", f.dir / "b.moved");
        c.swap(f.tree / "b", f.dir / "outside");
        // Bait: going into the replacement would add "b/planted" to seen.
        write_file(f.tree / "b" / "planted");
      }
      return posix::WalkStep::Continue;
    });
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(result.path, "b") << c.what;
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "b"})) << c.what;
    EXPECT_EQ(next_free_fd(), free_before) << c.what;
  }
}

TEST(ListFolder, SortsByteWiseAndLeavesNothingOpenOnAFile) {
  Fixture f;
  write_file(f.tree / "B");
  write_file(f.tree / "_");
  std::vector<posix::FolderEntry> entries;
  ASSERT_EQ(posix::list_folder(f.root.get(), &entries), 0);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Byte values decide: B is 0x42, _ is 0x5F and a is 0x61.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a.txt", "b", "link", "skip"}));
  // Listing again from the same descriptor starts from the beginning.
  ASSERT_EQ(posix::list_folder(f.root.get(), &entries), 0);
  EXPECT_EQ(entries.size(), names.size());

  posix::UniqueFd file(openat(f.root.get(), "a.txt", O_RDONLY | O_CLOEXEC));
  // Taken with file already open, so only a descriptor left by the failing call can change it.
  const int free_before = next_free_fd();
  EXPECT_EQ(posix::list_folder(file.get(), &entries), ENOTDIR);
  EXPECT_EQ(next_free_fd(), free_before);
}

}  // namespace
