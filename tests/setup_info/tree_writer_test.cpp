// Installing a tree below a held destination: what lands there, how it is
// replaced, removed, and what a hostile tree or destination cannot do.
#include "setup_info/tree_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "files.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace setup;

namespace {

// Each test gets its own top folder: work holds the packed entries, dest is installed into, and
// outside is where nothing may arrive. SetUp leaves dest uncreated, so tests that need earlier
// contents there make it themselves.
class TreeWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    m_top = m_dir.emplace("tree-writer").path();
    fs::create_directories(work());
    fs::create_directories(m_top / "outside");
  }
  void TearDown() override {
    std::error_code ec;
    // Installed folders may lack write permission, like the 0555 one below, and an ordinary user
    // could not delete their contents. Errors go to ec, so cleaning up does not throw.
    fs::permissions(m_top, fs::perms::owner_all, fs::perm_options::add, ec);
    // Symbolic links are skipped because fs::permissions follows them and would change the target
    // instead. A folder gets its rights back before the iterator steps into it.
    for (auto& e : fs::recursive_directory_iterator(m_top, ec))
      if (e.is_directory() && !e.is_symlink())
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    m_dir.reset();
  }
  fs::path work() const { return m_top / "work"; }
  fs::path dest() const { return m_top / "dest"; }
  void put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  // The solid stream: the files' bytes one after the other, as one zstd frame.
  void put_solid(const std::string& bytes) {
    std::string frame(ZSTD_compressBound(bytes.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), bytes.data(), bytes.size(), 3));
    put(work() / "TREE.ZST", frame);
  }
  // Runs the whole installation the way the tests need it: open the destination, then install
  // every item from work. A failed open also returns false with its reason in error, and done is
  // what a later RemoveItems works from.
  bool install(const SetupInfo& info, InstalledItems& done, std::string& error) {
    TreeRoot root;
    if (!root.open(dest().string(), error)) return false;
    return InstallItems(info, ItemsToInstall(info), work().string(), root, nullptr, done, error);
  }
  // Being optional, the directory can be destroyed by TearDown at the right moment, after the
  // permissions are restored.
  std::optional<quorin::test::TempDir> m_dir;
  fs::path m_top;
};

SetupInfo Parse(const std::string& text) {
  SetupInfo info;
  std::string error;
  // EXPECT is used because ASSERT needs a function returning void; after a failure the caller
  // still gets the info as far as it was filled.
  EXPECT_TRUE(ParseSetupInfo(text, info, error)) << error;
  return info;
}

}  // namespace

TEST_F(TreeWriter, EveryKindOfItemLandsWithItsBytesModesAndLinks) {
  // With 200 bytes the name is valid, but under the usual limit of 255 it leaves only 55 for
  // anything a temporary name might add.
  const std::string long_name(200, 'n');
  put_solid(
      "#!/bin/sh\necho hi\n"
      "read only\n");
  put(work() / "F0001", "entry bytes");
  // Files marked * take their bytes from the solid stream in tree order: 18 for bin/tool, the next
  // 10 for the read-only file, and none for doc/empty, which uses up all 28. The folder locked is
  // listed as 0555 before the file inside it, so an ordinary user can only install this if the
  // folder's final mode is set after its contents.
  const SetupInfo info = Parse(
      "[Setup]\nSolid=TREE.ZST\n[Tree]\n"
      "folder 0755 share/empty\n"
      "folder 0555 locked\n"
      "file 0755 18 * bin/tool\n"
      "file 0444 10 * locked/read%20only\n"
      "file 0644 11 F0001 doc/with%20space/na\xc3\xafve/" +
      long_name +
      "\n"
      "file 0644 0 * doc/empty\n"
      "link bin/tool-link tool\n"
      "link doc/up ../bin/tool\n");
  InstalledItems done;
  std::string error;
  ASSERT_TRUE(install(info, done, error)) << error;

  EXPECT_EQ(quorin::test::read_text(dest() / "bin/tool"), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(fs::status(dest() / "bin/tool").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(quorin::test::read_text(dest() / "locked/read only"), "read only\n");
  EXPECT_EQ(fs::status(dest() / "locked/read only").permissions() & fs::perms::all, fs::perms(0444));
  EXPECT_EQ(fs::status(dest() / "locked").permissions() & fs::perms::all, fs::perms(0555));
  EXPECT_EQ(quorin::test::read_text(dest() / "doc/with space/na\xc3\xafve" / long_name), "entry bytes");
  EXPECT_EQ(fs::file_size(dest() / "doc/empty"), 0u);
  EXPECT_TRUE(fs::is_directory(dest() / "share/empty"));
  EXPECT_EQ(fs::read_symlink(dest() / "bin/tool-link"), "tool");
  EXPECT_EQ(fs::read_symlink(dest() / "doc/up"), "../bin/tool");
  // No temporary file is left beside what was installed.
  for (auto& e : fs::recursive_directory_iterator(dest()))
    EXPECT_EQ(e.path().filename().string().find(".quorin-"), std::string::npos) << e.path();

  // Removal takes what it made and leaves what the user added, with its folder.
  put(dest() / "doc/mine.txt", "the user's");
  RemoveItems(
      [&] {
        TreeRoot r;
        r.open(dest().string(), error);
        return r;
      }(),
      done);
  EXPECT_EQ(quorin::test::read_text(dest() / "doc/mine.txt"), "the user's");
  // symlink_status looks at the link itself. The target of doc/up is removed as well, so a plain
  // exists would report a leftover link as gone. The folder doc is not listed, because the user's
  // file keeps it.
  for (const char* gone : {"bin", "locked", "share", "doc/with space", "doc/up", "doc/empty"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / gone))) << gone;
}

TEST_F(TreeWriter, AnExistingFileIsReplacedOnlyByACompleteOne) {
  fs::create_directories(dest() / "bin");
  put(dest() / "bin/tool", "old");
  // The tree says 5 bytes and the stream has 4. The old contents must survive, so the new bytes
  // cannot be written straight into the existing file.
  put_solid("new!");  // one byte short of what the tree says
  InstalledItems done;
  std::string error;
  EXPECT_FALSE(install(Parse("[Setup]\nSolid=TREE.ZST\n[Tree]\nfile 0755 5 * bin/tool\n"), done, error));
  EXPECT_EQ(error, "bin/tool: the solid stream ends too early");
  EXPECT_EQ(quorin::test::read_text(dest() / "bin/tool"), "old");
  EXPECT_TRUE(done.files.empty());
}

TEST_F(TreeWriter, DamagedOrOverlongStreamsFail) {
  struct Case {
    std::string solid;
    const char* error;
  };
  // The stream is the 8 bytes abcextra and the tree takes 3, which leaves 5 that belong to no
  // file.
  const Case cases[] = {
      {"abc"
       "extra",
       "the solid stream holds more than its files"},
  };
  for (const Case& c : cases) {
    put_solid(c.solid);
    InstalledItems done;
    std::string error;
    EXPECT_FALSE(install(Parse("[Setup]\nSolid=TREE.ZST\n[Tree]\nfile 0644 3 * a\n"), done, error));
    EXPECT_EQ(error, c.error);
  }
  // A zstd frame and an xz stream cut short.
  put_solid(std::string(4096, 'x'));
  const std::string whole = quorin::test::read_text(work() / "TREE.ZST");
  put(work() / "TREE.ZST", whole.substr(0, whole.size() - 3));
  put(work() / "plain", std::string(4096, 'x'));
  // The xz program must be on the PATH, or the test stops here.
  ASSERT_EQ(std::system(("xz -c " + (work() / "plain").string() + " > " + (work() / "TREE.XZ").string()).c_str()), 0);
  const std::string whole_xz = quorin::test::read_text(work() / "TREE.XZ");
  // An xz stream ends in a 12-byte footer, so cutting 5 bytes leaves all the compressed data
  // whole. The installation fails only if the end of the stream is checked as well as the file's
  // 4096 bytes.
  put(work() / "TREE.XZ", whole_xz.substr(0, whole_xz.size() - 5));
  for (const char* name : {"TREE.ZST", "TREE.XZ"}) {
    InstalledItems done;
    std::string error;
    EXPECT_FALSE(install(Parse(std::string("[Setup]\nSolid=") + name + "\n[Tree]\nfile 0644 4096 * a\n"), done, error))
        << name;
    EXPECT_NE(error.find("the solid stream"), std::string::npos) << name << ": " << error;
  }
}

// A link planted in the destination that leads out is never written through.
TEST_F(TreeWriter, NothingIsWrittenOutsideTheDestination) {
  fs::create_directories(dest());
  fs::create_directory_symlink(m_top / "outside", dest() / "share");
  put(work() / "F0001", "payload");
  InstalledItems done;
  std::string error;
  // The path share/planted is well formed and passes the parser, so the refusal has to come from
  // what is found on disk.
  EXPECT_FALSE(install(Parse("[Setup]\n[Tree]\nfile 0644 7 F0001 share/planted\n"), done, error));
  EXPECT_TRUE(fs::is_empty(m_top / "outside"));
}

TEST_F(TreeWriter, ForeignConflictsAreThoseNoEarlierInstallationRecorded) {
  fs::create_directories(dest() / "bin");
  put(dest() / "bin/a", "");
  put(dest() / "bin/b", "");
  // No entry named S exists in work; looking for conflicts needs only the paths, not the bytes.
  const SetupInfo info =
      Parse("[Setup]\nSolid=S\n[Tree]\nfile 0644 0 * bin/a\nfile 0644 0 * bin/b\nfile 0644 0 * bin/c\n");
  TreeRoot root;
  std::string error;
  ASSERT_TRUE(root.open(dest().string(), error));
  // Here bin/a exists but was recorded earlier, and bin/c does not exist yet, which leaves bin/b.
  EXPECT_EQ(ForeignConflicts(root, ItemsToInstall(info), {"bin/a"}), std::vector<std::string>{"bin/b"});
}

// Even a link that stays inside the destination is not followed: another
// user who can write a folder of it would choose where it leads.
TEST_F(TreeWriter, ALinkInsideTheDestinationIsNotFollowedEvenWhereItStaysInside) {
  fs::create_directories(dest() / "bin");
  fs::create_directory_symlink("bin", dest() / "share");
  put(work() / "F0001", "payload");
  // The file would show up as a new item in bin. The folder line also asks for mode 0777, so
  // following the link could change bin itself, and both are checked below.
  for (const char* tree : {"file 0644 7 F0001 share/planted\n", "folder 0777 share/sub\n"}) {
    InstalledItems done;
    std::string error;
    EXPECT_FALSE(install(Parse(std::string("[Setup]\n[Tree]\n") + tree), done, error)) << tree;
    EXPECT_EQ(error, "share is a symbolic link, which is not followed") << tree;
    EXPECT_TRUE(fs::is_empty(dest() / "bin")) << tree;
    // 0755 is the mode create_directories gave bin under the usual umask of 022.
    EXPECT_EQ(fs::status(dest() / "bin").permissions(), fs::perms(0755)) << tree;
  }
}
