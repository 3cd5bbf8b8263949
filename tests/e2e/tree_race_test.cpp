// Another local user racing a run as root: swapping a folder of a tree it
// owns, or of a destination it can write, for a link to where it cannot go.
// Bounded loops with fixed seeds; skipped unless the test runs as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

namespace {

// Everything below `root` but the paths `ours` says are the tree's own, as
// path -> "inode mode owner size": what must not change.
std::map<std::string, std::string> listing(const fs::path& root, const std::function<bool(const std::string&)>& ours) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (ours(rel)) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    lstat(it->path().c_str(), &st);
    out[rel] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
               std::to_string(st.st_size);
  }
  struct stat st {};
  lstat(root.c_str(), &st);
  out["."] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode);
  return out;
}

}  // namespace

// Root installs, then removes, a tree into a destination whose share/
// another user can write; that user keeps swapping the tree's folder for a
// link to ../bin. Whatever the timing, nothing outside the tree's own paths
// changes: not P/bin's mode, not a file in it, not root's own file there.
TEST(TreeRace, AnotherUserSwappingAFolderOfTheDestinationChangesNothingOutsideTheTree) {
  e2e::SecondUser user;
  if (!user.reason().empty()) GTEST_SKIP() << user.reason();
  quorin::test::TempDir dir("tree-race");
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path dest = dir.path() / "P", work = dir.path() / "work";
  fs::create_directories(dest / "bin");
  fs::create_directories(dest / "share");
  fs::permissions(dest / "share", fs::perms(0777));  // writable by everyone, not sticky
  std::ofstream(dest / "bin/important") << "root's own, never installed\n";
  fs::create_directories(work);
  std::ofstream(work / "A") << "a\n";
  std::string info = "[Setup]\nTitle=Race\n[Tree]\nfolder 0777 share/app\n";
  for (int d = 0; d < 20; ++d) {
    info += "folder 0777 share/app/d" + std::to_string(d) + "\n";
    for (int f = 0; f < 10; ++f) info += "file 0644 2 A share/app/d" + std::to_string(d) + "/f" + std::to_string(f) + "\n";
  }
  std::ofstream(work / "SETUP.INF") << info;
  const auto ours = [](const std::string& rel) {
    return rel.rfind("share/app", 0) == 0 || rel.rfind("share/quorin-setup", 0) == 0;
  };
  const auto before = listing(dest, ours);

  const std::string app = (dest / "share/app").string(), away = (dest / "share/app.away").string();
  user.start([&] {
    std::mt19937 random(4321);
    for (int i = 0; i < 2000000; ++i) {
      if (::rename(app.c_str(), away.c_str()) != 0) {
        ::usleep(random() % 100);
        continue;
      }
      [[maybe_unused]] int linked = ::symlink("../bin", app.c_str());
      ::usleep(random() % 300);
      ::unlink(app.c_str());
      ::rename(away.c_str(), app.c_str());
      ::usleep(random() % 300);
    }
  });
  quorin::test::ChildOptions options;
  options.env = quorin::test::environment_with({{"QUORIN_SFX_UNATTENDED", "1"}, {"QUORIN_SETUP_PREFIX", dest}});
  int installed = 0, removed = 0;
  for (int round = 0; round < 30; ++round) {
    // Install, then (when the record was written) remove.
    const auto first = quorin::test::run_child({(quorin::test::build_dir() / "bin" / "quorin-setup").string(), work.string()},
                                               options);
    installed += first.exit_code() == 0;
    if (first.exit_code() != 0) continue;
    const auto second = quorin::test::run_child(
        {(quorin::test::build_dir() / "bin" / "quorin-setup").string(), work.string()}, options);
    removed += second.err.find("has been removed") != std::string::npos;
  }
  user.stop();
  const auto after = listing(dest, ours);
  EXPECT_EQ(after, before);
  EXPECT_EQ(quorin::test::read_text(dest / "bin/important"), "root's own, never installed\n");
  std::cout << installed << " of 30 installs and " << removed << " removals completed under the swap\n";
}
