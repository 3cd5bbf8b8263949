// A whole folder tree packed with `quorin-pack create --tree` and installed
// by quorin-setup through the stub: in the terminal and unattended, then
// removed; and setup information crafted by hand that must be refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "child.h"
#include "headless_run.h"
#include "installer_builder.h"
#include "sandbox.h"
#include "tree_fixture.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// Every message a test looks for is built from this name, so changing it here changes what is
// packed and what is expected together.
const char kProduct[] = "Tree Test";

// Packs `tree` with a fixed read-me, product and level, so two installers made from the same tree
// in one test can differ only through the options in `more`. Those are placed ahead of `--tree`.
// The read-me is written afresh at each call.
fs::path pack_tree(Sandbox& box, const fs::path& tree, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"--readme",  box.write_file("README.TXT", bytes_of("Tree.\n")).string(),
                                   "--product", kProduct,
                                   "--level",   "3"};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"--tree", tree.string()});
  return box.pack(args);
}

}  // namespace

TEST(Tree, InstalledInTheTerminalAsPackedThenRemovedLeavingWhatTheUserAdded) {
  Sandbox box;
  // 100u << 20 is 104857600 bytes, far more than the other tests ask for, so this is the slow test
  // of the set.
  const fs::path tree = make_tree(box.dir() / "tree", 100u << 20);
  const fs::path dest = box.dir() / "dest";
  const fs::path installer = pack_tree(box, tree);
  // Both runs get this same destination. That is what lets the second run find the first one's
  // installation and turn to removal.
  const Env env = {{"QUORIN_SETUP_PREFIX", dest.string()}};

  TmuxPane& pane = box.run(installer, 100, 30, env);
  wait_for_dialog(pane);
  pane.keys({"Enter"});
  wait_for_box(pane, std::string("Install ") + kProduct + " into " + dest.string() + "?", kProduct);
  pane.keys({"Enter"});
  wait_for_box(pane, std::string(kProduct) + " has been installed in " + dest.string() + ".", kProduct);
  pane.keys({"Enter"});
  expect_ended_cleanly(box, "install");
  // The folder share/quorin-setup is left out of the comparison because quorin-setup keeps its own
  // record of the installation there, which the packed tree does not hold.
  const auto installed = snapshot(dest, {"share/quorin-setup"}), packed = snapshot(tree);
  // Equal sizes catch a path that was installed without being packed; the loop below catches one
  // that was packed but is missing or different.
  EXPECT_EQ(installed.size(), packed.size());
  for (const auto& [path, node] : packed) {
    // This has to stop the test at once, because the `at` calls below would throw on a missing
    // path.
    ASSERT_TRUE(installed.count(path)) << path;
    EXPECT_EQ(installed.at(path).kind, node.kind) << path;
    EXPECT_EQ(installed.at(path).mode, node.mode) << path;
    // Comparing inside EXPECT_TRUE makes a mismatch print the path alone and not the contents of a
    // file that may be very large.
    EXPECT_TRUE(installed.at(path).content == node.content) << path;
  }

  // The file goes into a folder that the installation made. Removal must therefore keep not only
  // the file but also share/doc and share above it.
  std::ofstream(dest / "share/doc/mine.txt") << "the user's own\n";
  // There is no separate uninstaller: the same installer, run again on the same destination,
  // offers removal where it first offered installation.
  TmuxPane& again = box.run(installer, 100, 30, env);
  wait_for_dialog(again);
  again.keys({"Enter"});
  wait_for_box(again, std::string(kProduct) + " is installed in " + dest.string() + ".", kProduct);
  again.keys({"Enter"});
  wait_for_box(again, std::string(kProduct) + " has been removed.", kProduct);
  again.keys({"Enter"});
  expect_ended_cleanly(box, "remove");
  // Nothing is excluded this time, so a record or a folder of quorin-setup's own that survived the
  // removal would show up in the names.
  const auto left = snapshot(dest);
  std::string names;
  for (const auto& [path, node] : left) names += " " + path;
  // Each path is preceded by a space, hence the leading one. The string also depends on the
  // snapshot listing a folder before what it holds.
  EXPECT_EQ(names, " share share/doc share/doc/mine.txt");
}

TEST(Tree, UnattendedInstallGivesTheSameTreeWithEitherCodec) {
  Sandbox box;
  const fs::path tree = make_tree(box.dir() / "tree", 1u << 20);
  for (const char* codec : {"zstd", "xz"}) {
    // Each codec needs a destination of its own. In a shared one, the second run would find the
    // product already installed and would not simply install it.
    const fs::path dest = box.dir() / (std::string("dest-") + codec);
    const fs::path installer = pack_tree(box, tree, {"--tree-codec", codec});
    HeadlessResult run =
        run_headless(box, installer, {{"QUORIN_SFX_UNATTENDED", "1"}, {"QUORIN_SETUP_PREFIX", dest.string()}});
    ASSERT_TRUE(run.exited) << codec << ": " << run.err;
    EXPECT_EQ(run.status, 0) << codec << ": " << run.err;
    // An unattended run still writes each question with the answer it took. Finding the
    // destination here shows that the prefix from the environment reached quorin-setup.
    EXPECT_NE(run.err.find(std::string(kProduct) + ": Install " + kProduct + " into " + dest.string() + "? [Yes]"),
              std::string::npos)
        << run.err;
    const auto installed = snapshot(dest, {"share/quorin-setup"});
    for (const auto& [path, node] : snapshot(tree)) {
      ASSERT_TRUE(installed.count(path)) << codec << ": " << path;
      EXPECT_TRUE(installed.at(path).content == node.content && installed.at(path).mode == node.mode)
          << codec << ": " << path;
    }
    EXPECT_TRUE(box.left_in_temp().empty()) << codec;
  }
}

// Setup information written by hand (not by the packer): quorin-setup refuses
// what would reach outside the destination and writes nothing at all.
TEST(Tree, HandCraftedSetupInformationThatLeavesTheDestinationIsRefused) {
  Sandbox box;
  // `outside` sits beside `dest`, so ../outside seen from the destination is this folder. It is
  // created beforehand so that a write that escaped would have somewhere to land and be noticed.
  const fs::path dest = box.dir() / "dest", outside = box.dir() / "outside";
  fs::create_directories(outside);
  const std::string setup_program = (build_dir() / "bin" / "quorin-setup").string();
  // Each entry is the body of a [Tree] section. The size 6 is the true length of "owned\n", so a
  // wrong size cannot be the reason for the refusal. In the third, escape would lead to
  // ../outside, and escape/owned would then be written as outside/owned.
  const char* hostile[] = {
      "file 0644 6 PAYLOAD ../outside/owned",
      "file 0644 6 PAYLOAD /tmp/owned-by-setup-info",
      "link escape ../outside\nfile 0644 6 PAYLOAD escape/owned",
      "link escape ",  // completed below with an absolute target
      "file 0644 6 PAYLOAD twice\nfile 0644 6 PAYLOAD twice",
  };
  for (std::string lines : hostile) {
    // The absolute target is known only once the sandbox exists. The loop works on a copy of each
    // string, so appending here leaves the array alone, but the comparison must match the entry
    // exactly, including its trailing space.
    if (lines == "link escape ") lines += outside.string() + "\nfile 0644 6 PAYLOAD escape/owned";
    // The packer refuses these; an installer made otherwise carries them.
    const fs::path installer = box.build(quorin::test::InstallerBuilder()
                                             .title("Quorin E2E Setup")
                                             .add_expanded("README.TXT", "x\n", payload::kFlagReadme)
                                             .add("PAYLOAD", "owned\n", 0)
                                             .add_expanded("SETUP.INF", "[Setup]\nTitle=Hostile\n[Tree]\n" + lines + "\n")
                                             .add_expanded("SETUP", quorin::test::read_bytes(setup_program),
                                                           payload::kFlagSetup));
    HeadlessResult run =
        run_headless(box, installer, {{"QUORIN_SFX_UNATTENDED", "1"}, {"QUORIN_SETUP_PREFIX", dest.string()}});
    ASSERT_TRUE(run.exited) << lines;
    // Status 3 is the refusal of the setup information itself. An install that began and then
    // failed would end with another status, so the exact value matters.
    EXPECT_EQ(run.status, 3) << lines << "\n" << run.err;
    EXPECT_NE(run.err.find("The setup information file is damaged"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(outside)) << lines;
    EXPECT_FALSE(fs::exists("/tmp/owned-by-setup-info"));
    // For the duplicate path, this shows that the whole list is checked before writing: the first
    // of the two lines, valid by itself, must not have been carried out.
    EXPECT_FALSE(fs::exists(dest / "twice")) << lines;
  }
}

TEST(Tree, ThePackerRefusesWhatCannotBeInstalledSafely) {
  Sandbox box;
  // `make` puts one forbidden thing into an empty tree, and `says` is the part of the packer's
  // error output that must name it.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* says;
  };
  const Case cases[] = {
      {"absolute link", [](const fs::path& t) { fs::create_symlink("/etc/passwd", t / "l"); },
       "link l points to the absolute path /etc/passwd"},
      {"link out", [](const fs::path& t) { fs::create_symlink("../../x", t / "l"); },
       "link l points outside the destination (../../x)"},
      {"fifo", [](const fs::path& t) { mkfifo((t / "p").c_str(), 0644); },
       "only files, folders and symbolic links can be installed"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    // A new folder for each case, bad1 to bad3, keeps the offending entry of one case from causing
    // the refusal of the next.
    const fs::path tree = box.dir() / ("bad" + std::to_string(++serial));
    fs::create_directories(tree);
    c.make(tree);
    const quorin::test::ChildResult packed =
        quorin::test::run_child({(build_dir() / "bin" / "quorin-pack").string(), "create", "-o",
                                 (box.dir() / "out").string(), "--title", "T", "--tree", tree.string()});
    EXPECT_NE(packed.exit_code(), 0) << c.what;
    EXPECT_NE(packed.err.find(c.says), std::string::npos) << c.what << ": " << packed.err;
    // All cases share this output path, so its absence is checked after each one, and the accepted
    // pack below starts without an older file in its way.
    EXPECT_FALSE(fs::exists(box.dir() / "out")) << c.what;
  }
  // Asked for, an absolute link is packed.
  const fs::path tree = box.dir() / "allowed";
  fs::create_directories(tree);
  fs::create_symlink("/etc/passwd", tree / "l");
  // The link is the same as in the first case, so the option alone accounts for the different
  // result.
  const quorin::test::ChildResult allowed = quorin::test::run_child(
      {(build_dir() / "bin" / "quorin-pack").string(), "create", "-o", (box.dir() / "out").string(), "--title", "T",
       "--allow-absolute-links", "--tree", tree.string()});
  EXPECT_EQ(allowed.exit_code(), 0) << allowed.err;
}

TEST(Tree, ListVerifyAndExtractShowAndWriteTheTreeWithoutRunningAnything) {
  Sandbox box;
  const fs::path tree = make_tree(box.dir() / "tree", 4096);
  const fs::path installer = pack_tree(box, tree);
  const std::string pack = (build_dir() / "bin" / "quorin-pack").string();
  const quorin::test::ChildResult listed = quorin::test::run_child({pack, "list", installer.string()});
  EXPECT_EQ(listed.exit_code(), 0);
  const std::string& listing = listed.out;
  // The counts and the byte total describe what make_tree builds when given 4096. A change to that
  // fixture or to the size passed in must be matched here.
  EXPECT_NE(listing.find("Tree: 5 folders, 6 files (4147 bytes), 1 links"), std::string::npos) << listing;
  // The run of spaces is part of the match: mode, size in a right-aligned column, then the path.
  EXPECT_NE(listing.find("  0444           13  share/doc/READONLY\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("share/tool-link -> ../bin/tool\n"), std::string::npos) << listing;
  // The line names the stub's architecture after OK.
  const std::string verified = quorin::test::run_child({pack, "verify", installer.string()}).out;
  // Searching backwards from position 0 can match only at the very start, so this tests that the
  // output begins with the installer's path and OK.
  EXPECT_EQ(verified.rfind(installer.string() + ": OK (", 0), 0u) << verified;

  const fs::path out = box.dir() / "out";
  EXPECT_EQ(quorin::test::run_child({pack, "extract", installer.string(), out.string()}).exit_code(), 0);
  // Extraction is compared with no folder excluded: unlike an installation, it must not add a
  // record of its own to the tree.
  const auto written = snapshot(out), packed = snapshot(tree);
  ASSERT_EQ(written.size(), packed.size());
  for (const auto& [path, node] : packed)
    EXPECT_TRUE(written.count(path) && written.at(path).content == node.content && written.at(path).mode == node.mode &&
                written.at(path).kind == node.kind)
        << path;
  // A second extraction does not overwrite without --force.
  EXPECT_NE(quorin::test::run_child({pack, "extract", installer.string(), out.string()}).exit_code(), 0);
  EXPECT_TRUE(box.left_in_temp().empty());
}

// Streams written by the real zstd and xz tools, short by a byte or cut.
TEST(Tree, VerifyFindsAStreamThatDoesNotHoldItsFiles) {
  Sandbox box;
  const std::string pack = (build_dir() / "bin" / "quorin-pack").string();
  // The stream holds 99 bytes while the setup information below declares a file of 100, so even an
  // undamaged stream is one byte short.
  const fs::path plain = box.write_file("plain", std::vector<uint8_t>(99, 'x'));
  struct Case {
    const char* tool;
    const char* name;
    size_t cut;  // bytes taken off the stream's end
    const char* says;
  };
  const Case cases[] = {
      {"zstd", "TREE.ZST", 0, "the tree's stream holds 99 bytes, its files 100"},
      {"xz", "TREE.XZ", 0, "the tree's stream holds 99 bytes, its files 100"},
      {"zstd", "TREE.ZST", 5, "the tree's stream is truncated"},
      {"xz", "TREE.XZ", 5, "the tree's stream is damaged or truncated"},
  };
  // With a cut of 0 the stream decompresses fully and only the byte count is wrong. With a cut of
  // 5 the compressed data itself ends early, which each codec reports in its own words.
  for (const Case& c : cases) {
    const fs::path stream = box.dir() / c.name;
    // With -c the tool writes the compressed bytes to standard output, so they arrive in
    // `compressed.out` and the plain file stays in place.
    const quorin::test::ChildResult compressed = quorin::test::run_child({c.tool, "-q", "-c", plain.string()});
    ASSERT_EQ(compressed.exit_code(), 0) << c.tool << " is needed to write the damaged stream";
    quorin::test::write_text(stream, compressed.out);
    fs::resize_file(stream, fs::file_size(stream) - c.cut);
    // `Solid` names the entry that holds the stream, and the * in the file line stands where an
    // entry's name would be, meaning that the contents come from that stream.
    const fs::path info = box.write_file("SETUP.INF", bytes_of(std::string("[Setup]\nTitle=Short\nSolid=") + c.name +
                                                               "\n[Tree]\nfile 0644 100 * a\n"));
    const fs::path installer = box.pack({"--readme", box.write_file("README.TXT", bytes_of("x\n")).string(), "--expand",
                                         info.string(), "--store", stream.string(), "--name", "SETUP", "--setup",
                                         (build_dir() / "bin" / "quorin-setup").string()});
    // Merging the two outputs lets the search below find the message whether verify prints it on
    // standard output or on standard error.
    quorin::test::ChildOptions merged;
    merged.output = quorin::test::ChildOptions::Output::Merge;
    const quorin::test::ChildResult verified = quorin::test::run_child({pack, "verify", installer.string()}, merged);
    EXPECT_NE(verified.exit_code(), 0) << c.tool << " " << c.cut;
    EXPECT_NE(verified.out.find(c.says), std::string::npos) << c.tool << " " << c.cut << ": " << verified.out;
  }
}

TEST(Tree, TheInstallerIsTheSameWhateverTheNumberOfThreads) {
  Sandbox box;
  const fs::path tree = make_tree(box.dir() / "tree", 3u << 20);
  for (const char* codec : {"zstd", "xz"}) {
    // Only the value of -j differs between the two packs. The whole installers are compared, so
    // anything that varied from run to run, such as a time of packing, would fail this test as
    // well.
    const fs::path one = pack_tree(box, tree, {"--tree-codec", codec, "-j", "1"});
    const fs::path four = pack_tree(box, tree, {"--tree-codec", codec, "-j", "4"});
    EXPECT_TRUE(read_text(one) == read_text(four)) << codec;
  }
}

namespace {

// Whether the packer's scratch folder under `tmp` holds some of a tree's
// compressed stream.
bool solid_stream_has_begun(const fs::path& tmp) {
  // The packer creates and deletes files while this scan runs, so the forms that report errors
  // through a code are used instead of those that throw. An error ends the scan with false, and
  // the caller simply asks again.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tmp, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // A separate code keeps a file that vanishes before its size is read from ending the scan. On
    // failure file_size returns the largest possible value, which is above 0, so the check of
    // `size_ec` after it is needed.
    std::error_code size_ec;
    if (it->path().filename() == "TREE.ZST" && fs::file_size(it->path(), size_ec) > 0 && !size_ec) return true;
  }
  return false;
}

}  // namespace

// Ctrl-C while a tree is being compressed: no installer, and nothing of the
// packer's own left in its temporary directory.
TEST(Tree, AnInterruptedPackLeavesNothing) {
  Sandbox box;
  // 64 MiB at level 19 keeps the packer compressing long enough for the signal to arrive in the
  // middle of the work.
  const fs::path tree = make_tree(box.dir() / "tree", 64u << 20);
  // A temporary directory for this run alone means that whatever is found in it at the end was
  // left by the packer.
  const fs::path tmp = box.dir() / "pack-tmp";
  fs::create_directories(tmp);
  quorin::test::ChildOptions options;
  options.env = quorin::test::environment_with({{"TMPDIR", tmp.string()}});
  // The wait looks for TREE.ZST, the stream of the zstd codec, so the command below must not
  // select xz. If nothing appears within 20 seconds, the signal is sent all the same.
  options.on_start = [&](pid_t pid) {
    // Once the packer has written the first of the stream, interrupt it.
    wait_until([&] { return solid_stream_has_begun(tmp); }, 20s);
    kill(pid, SIGINT);
  };
  const auto run =
      quorin::test::run_child({(build_dir() / "bin" / "quorin-pack").string(), "create", "-o",
                               (box.dir() / "out").string(), "--title", "T", "--level", "19", "--tree", tree.string()},
                              options);
  // The packer must end by a signal and not with an ordinary exit code, even though it has cleaned
  // up first, so that whoever started it can tell it was interrupted.
  EXPECT_TRUE(WIFSIGNALED(run.wait_status)) << run.err;
  EXPECT_TRUE(fs::is_empty(tmp)) << "left in TMPDIR";
  EXPECT_FALSE(fs::exists(box.dir() / "out"));
}
