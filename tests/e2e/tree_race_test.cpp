// Another local user racing a run as root: swapping a folder of a tree it
// owns, or of a destination it can write, for a link to where it cannot go.
// Bounded loops with fixed seeds; skipped unless the test runs as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "child.h"
#include "files.h"
#include "project_dirs.h"
#include "second_user.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string pack() { return (quorin::test::build_dir() / "bin" / "quorin-pack").string(); }

// Whether any file below `root` holds `needle`.
bool any_file_holds(const fs::path& root, const std::string& needle) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && !it->is_symlink() && quorin::test::read_text(it->path()).find(needle) != std::string::npos)
      return true;
  return false;
}

void give_away(const fs::path& root, const e2e::SecondUser& user) {
  ASSERT_EQ(lchown(root.c_str(), user.uid(), user.gid()), 0);
  for (auto& e : fs::recursive_directory_iterator(root)) ASSERT_EQ(lchown(e.path().c_str(), user.uid(), user.gid()), 0);
}

}  // namespace

// Root packs a tree another user owns (a build server does) while that user
// swaps one of its folders for a link to a folder only root can read: the
// secret never reaches an installer, and a run that meets the swap fails
// naming the path.
TEST(TreeRace, APackedTreeWhoseFolderIsSwappedForALinkNeverYieldsWhatTheLinkLeadsTo) {
  e2e::SecondUser user;
  if (!user.reason().empty()) GTEST_SKIP() << user.reason();
  quorin::test::TempDir dir("tree-race");
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string secret_text = "TOPSECRET-of-root-0123456789";
  fs::create_directories(dir.path() / "secret");
  std::ofstream(dir.path() / "secret/f") << secret_text;
  fs::permissions(dir.path() / "secret", fs::perms(0700));
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "sub");
  std::ofstream(tree / "sub/f") << std::string(secret_text.size(), 'p');  // the same size as the secret
  for (int i = 0; i < 300; ++i) std::ofstream(tree / ("a" + std::to_string(i))) << "padding " << i << "\n";
  give_away(tree, user);

  const std::string sub = (tree / "sub").string(), away = (tree / "sub.away").string();
  const std::string secret = (dir.path() / "secret").string();
  user.start([&] {
    std::mt19937 random(1234);
    for (int i = 0; i < 2000000; ++i) {
      if (::rename(sub.c_str(), away.c_str()) != 0) continue;
      [[maybe_unused]] int linked = ::symlink(secret.c_str(), sub.c_str());
      ::usleep(random() % 200);
      ::unlink(sub.c_str());
      ::rename(away.c_str(), sub.c_str());
      ::usleep(random() % 200);
    }
  });
  int failed = 0;
  for (int run = 0; run < 40; ++run) {
    const fs::path out = dir.path() / ("out" + std::to_string(run)), extracted = dir.path() / ("x" + std::to_string(run));
    const auto packed = quorin::test::run_child(
        {pack(), "create", "-o", out.string(), "--title", "T", "--level", "1", "--tree", tree.string()});
    EXPECT_EQ((packed.out + packed.err).find(secret_text), std::string::npos);
    if (packed.exit_code() != 0) {
      ++failed;
      // The swapped folder is named: as it was being read, or as the link the walk met.
      EXPECT_TRUE(packed.err.find(tree.string() + "/sub") != std::string::npos ||
                  packed.err.find("link sub points to the absolute path " + secret) != std::string::npos)
          << packed.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(quorin::test::run_child({pack(), "extract", out.string(), extracted.string()}).exit_code(), 0);
    EXPECT_FALSE(any_file_holds(extracted, secret_text)) << "run " << run << " packed the secret";
    fs::remove_all(extracted);
    fs::remove(out);
  }
  user.stop();
  std::cout << failed << " of 40 runs met the swap and failed\n";
}
