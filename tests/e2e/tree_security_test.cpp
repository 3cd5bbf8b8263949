// What a hand-made installer or a hostile tree cannot do to the packer, to
// quorin-setup or to the terminal they print on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <functional>

#include "child.h"
#include "sandbox.h"
#include "files.h"
#include "project_dirs.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using quorin::test::run_child;

namespace {

const std::string kRlo = "\xe2\x80\xae";  // U+202E: what follows is shown right to left

std::string pack() { return (quorin::test::build_dir() / "bin" / "quorin-pack").string(); }
std::string setup_program() { return (quorin::test::build_dir() / "bin" / "quorin-setup").string(); }

// quorin-setup as the stub starts it, on `folder`, answering every box unattended.
quorin::test::ChildResult run_setup(const fs::path& folder, const fs::path& dest) {
  quorin::test::ChildOptions options;
  options.env = quorin::test::environment_with({{"QUORIN_SFX_UNATTENDED", "1"}, {"QUORIN_SETUP_PREFIX", dest}});
  options.timeout = std::chrono::seconds(60);
  return run_child({setup_program(), folder.string()}, options);
}

bool holds_raw_controls(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  return text.find(kRlo) != std::string::npos;
}

}  // namespace

// Each field the packer writes into the setup information, and each given
// SETUP.INF: what verify or quorin-setup would refuse, no installer has.
TEST(TreeSecurity, ThePackerWritesNoInstallerWhoseSetupInformationCouldBeRefusedOrInjected) {
  quorin::test::TempDir dir("tree-security");
  const fs::path tree = dir.path() / "tree", out = dir.path() / "out";
  fs::create_directories(tree / "bin");
  std::ofstream(tree / "bin/tool") << "tool\n";
  const std::string readme = (dir.path() / "README.TXT").string();
  std::ofstream(readme) << "x\n";
  const auto given = [&](const std::string& text) {
    const fs::path info = dir.path() / "SETUP.INF";
    std::ofstream(info, std::ios::binary | std::ios::trunc) << text;
    return std::vector<std::string>{"--readme", readme, "--expand", info.string(), "--setup", setup_program()};
  };
  struct Case {
    const char* what;
    std::function<std::vector<std::string>()> args;
    const char* says;
  };
  const std::string injected = "P\nAllowAbsoluteLinks=yes\n[Tree]\nlink bin/evil /etc/shadow";
  const Case cases[] = {
      {"--product", [&] { return std::vector<std::string>{"--product", injected, "--tree", tree}; },
       "--product holds the control character 0x0a"},
      {"--install-to",
       [&] { return std::vector<std::string>{"--install-to", "/opt/p\n[Tree]\nlink evil /etc", "--tree", tree}; },
       "--install-to holds the control character 0x0a"},
      {"--product C1", [&] { return std::vector<std::string>{"--product", "P\xc2\x9b" "2J", "--tree", tree}; },
       "--product holds the control character U+009B"},
      {"a name", [&] {
         std::ofstream(tree / "a\nb") << "x";
         return std::vector<std::string>{"--tree", tree};
       }, "path a%0Ab holds the control character 0x0a"},
      {"a link target", [&] {
         fs::remove(tree / "a\nb");
         fs::create_symlink("x\x1b[2J", tree / "l");
         return std::vector<std::string>{"--tree", tree};
       }, "the target of the link l holds the control character 0x1b"},
      {"a given SETUP.INF", [&] { return given("[Setup]\nTitle=T\n[Tree]\nfile 0644 5 A /etc/evil.txt\n"); },
       "SETUP.INF: unsafe path /etc/evil.txt"},
      {"[Files] twice", [&] { return given("[Files]\nREADME.TXT = a\nREADME.TXT = a\n"); },
       "SETUP.INF: path listed twice: a"},
      {"a missing entry", [&] { return given("[Files]\nGONE = a\n"); },
       "names the entry GONE, which is not packed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {pack(), "create", "-o", out.string(), "--title", "T"};
    for (const std::string& a : c.args()) argv.push_back(a);
    const auto run = run_child(argv);
    EXPECT_NE(run.exit_code(), 0) << c.what;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
  // A well-formed SETUP.INF given by hand is packed, and verify agrees.
  fs::remove(tree / "l");
  std::vector<std::string> argv = {pack(), "create", "-o", out.string(), "--title", "T"};
  for (const std::string& a : given("[Files]\nREADME.TXT = share/readme.txt\n")) argv.push_back(a);
  ASSERT_EQ(run_child(argv).exit_code(), 0);
  EXPECT_EQ(run_child({pack(), "verify", out.string()}).exit_code(), 0);
}

// Text from the installer reaches standard output and standard error with
// its controls and bidirectional controls written out, never obeyed.
TEST(TreeSecurity, SetupAndTheUnattendedAnswersShowInstallerTextEscaped) {
  quorin::test::TempDir dir("tree-security");
  const fs::path work = dir.path() / "work", dest = dir.path() / "dest";
  fs::create_directories(work);
  std::ofstream(work / "A") << "a\n";
  std::ofstream(work / "SETUP.INF") << "[Setup]\nTitle=Evil" + kRlo + "txt.exe\n[Files]\nA = bin/na" + kRlo + "me\n";
  const auto installed = run_setup(work, dest);
  EXPECT_EQ(installed.exit_code(), 0) << installed.err;
  EXPECT_NE(installed.out.find("] " + dest.string() + "/bin/na\\u{202E}me\n"), std::string::npos) << installed.out;
  EXPECT_NE(installed.err.find("Evil\\u{202E}txt.exe: Install Evil\\u{202E}txt.exe into"), std::string::npos)
      << installed.err;
  EXPECT_FALSE(holds_raw_controls(installed.out + installed.err));
  EXPECT_TRUE(fs::exists(dest / ("bin/na" + kRlo + "me"))) << "the file keeps its name";

  // Refused setup information quotes what it refuses: in the box, escaped.
  std::ofstream(work / "SETUP.INF", std::ios::trunc) << "[Setup]\nX\x1b]0;owned\x07 = 1\n[Files]\nA = a\n";
  const auto refused = run_setup(work, dest);
  EXPECT_EQ(refused.exit_code(), 3) << refused.err;
  EXPECT_NE(refused.err.find("unknown key X\\x1b]0;owned\\x07"), std::string::npos) << refused.err;
  EXPECT_FALSE(holds_raw_controls(refused.out + refused.err));
}

TEST(TreeSecurity, TheListingShowsBidiControlsInTreeNamesEscaped) {
  quorin::test::TempDir dir("tree-security");
  const fs::path tree = dir.path() / "tree", out = dir.path() / "out";
  fs::create_directories(tree);
  std::ofstream(tree / ("report" + kRlo + "fdp.exe")) << "x\n";
  fs::create_symlink("report" + kRlo + "fdp.exe", tree / "l");
  ASSERT_EQ(run_child({pack(), "create", "-o", out.string(), "--title", "T", "--product", "P" + kRlo, "--tree", tree})
                .exit_code(),
            0);
  const auto listed = run_child({pack(), "list", out.string()});
  EXPECT_EQ(listed.exit_code(), 0) << listed.err;
  EXPECT_NE(listed.out.find("report\\u{202E}fdp.exe\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("l -> report\\u{202E}fdp.exe\n"), std::string::npos) << listed.out;
  EXPECT_FALSE(holds_raw_controls(listed.out + listed.err)) << listed.out;
}

// A FIFO in place of the setup information, the solid stream or an entry
// would hold quorin-setup forever: each is refused at once, and nothing is
// left in the destination.
TEST(TreeSecurity, AFifoInTheWorkingFolderIsRefusedAtOnce) {
  quorin::test::TempDir dir("tree-security");
  struct Case {
    const char* what;
    const char* info;  // empty: SETUP.INF is the FIFO
    const char* fifo;
    int status;
  };
  const Case cases[] = {
      {"solid stream", "[Setup]\nSolid=TREE.ZST\n[Tree]\nfile 0644 5 * a\n", "TREE.ZST", 1},
      {"entry", "[Files]\nA = bin/a\n", "A", 1},
      {"setup information", "", "SETUP.INF", 3},
  };
  int serial = 0;
  for (const Case& c : cases) {
    const fs::path work = dir.path() / ("work" + std::to_string(++serial)), dest = dir.path() / "new/dest";
    fs::create_directories(work);
    if (*c.info) std::ofstream(work / "SETUP.INF") << c.info;
    ASSERT_EQ(mkfifo((work / c.fifo).c_str(), 0644), 0);
    const auto run = run_setup(work, dest);
    EXPECT_FALSE(run.timed_out) << c.what;
    EXPECT_EQ(run.exit_code(), c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(std::string(c.fifo) + " is not a regular file"), std::string::npos) << c.what << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "new")) << c.what << ": the destination was made and left";
  }
}

// SIGTERM while files are being written: quorin-setup stops, removes what it
// wrote and the destination it made, and ends without a box to answer.
TEST(TreeSecurity, SigtermEndsAnInstallWithItsCleanUp) {
  quorin::test::TempDir dir("tree-security");
  const fs::path work = dir.path() / "work", dest = dir.path() / "new/dest";
  fs::create_directories(work);
  std::ofstream(work / "A") << "a\n";
  std::string info = "[Setup]\nTitle=Many\n[Files]\n";
  for (int i = 0; i < 40000; ++i) info += "A = d" + std::to_string(i % 100) + "/f" + std::to_string(i) + "\n";
  std::ofstream(work / "SETUP.INF") << info;
  quorin::test::ChildOptions options;
  options.env = quorin::test::environment_with({{"QUORIN_SFX_UNATTENDED", "1"}, {"QUORIN_SETUP_PREFIX", dest}});
  options.on_start = [&](pid_t pid) {
    // Once the first files are in place, in the middle of the run.
    for (int i = 0; i < 20000 && !fs::exists(dest / "d0"); ++i) usleep(500);
    kill(pid, SIGTERM);
  };
  const auto run = run_child({setup_program(), work.string()}, options);
  EXPECT_EQ(run.exit_code(), 2) << run.err;
  EXPECT_NE(run.out.find("Many: installation interrupted; nothing was installed."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("[40000/40000]"), std::string::npos) << "the install ran to its end";
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
}

// "No" to the first question leaves the machine as it was: not even the
// destination's folders are made before the user agreed.
TEST(TreeSecurity, NoDestinationFolderIsMadeBeforeTheUserAgrees) {
  e2e::Sandbox box;
  const fs::path tree = box.dir() / "tree", dest = box.dir() / "new/dest";
  fs::create_directories(tree / "bin");
  std::ofstream(tree / "bin/tool") << "tool\n";
  const fs::path installer = box.pack({"--readme", box.write_file("README.TXT", e2e::bytes_of("x\n")).string(),
                                       "--product", "Asked", "--tree", tree.string()});
  e2e::TmuxPane& pane = box.run(installer, 100, 30, {{"QUORIN_SETUP_PREFIX", dest.string()}});
  e2e::wait_for_dialog(pane);
  pane.keys({"Enter"});
  const e2e::ScreenText asked = e2e::wait_for_box(pane, "Install Asked into " + dest.string() + "?", "Asked");
  EXPECT_FALSE(fs::exists(box.dir() / "new")) << "made while the question was open";
  e2e::click_button(pane, asked, "No");
  e2e::expect_ended_cleanly(box, "declined");
  EXPECT_FALSE(fs::exists(box.dir() / "new"));
}

// A record planted by someone who can write into the destination is never
// acted upon: the run installs instead of removing what the record names.
TEST(TreeSecurity, ARecordThatIsNotThisUsersOwnIsIgnored) {
  quorin::test::TempDir dir("tree-security");
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  std::ofstream(work / "A") << "a\n";
  std::ofstream(work / "SETUP.INF") << "[Setup]\nTitle=Rec\n[Files]\nA = bin/tool\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path& dest, const fs::path& record)> plant;
    const char* says;
    int status;
  };
  const auto owned_record = [](const fs::path& dest) {
    return "product Rec\ndestination " + dest.string() + "\nfile bin/important\n";
  };
  const Case cases[] = {
      {"another user's", [&](const fs::path& d, const fs::path& r) {
         std::ofstream(r) << owned_record(d);
         ASSERT_EQ(chown(r.c_str(), 65534, 65534), 0);
       }, "is owned by user 65534, not by this one", 0},
      {"writable by others", [&](const fs::path& d, const fs::path& r) {
         std::ofstream(r) << owned_record(d);
         chmod(r.c_str(), 0666);
       }, "is writable by other users", 0},
      {"in a folder writable by others", [&](const fs::path& d, const fs::path& r) {
         std::ofstream(r) << owned_record(d);
         chmod(r.parent_path().c_str(), 0777);
       }, "share/quorin-setup is writable by other users", 1},
      {"of another destination", [&](const fs::path&, const fs::path& r) {
         std::ofstream(r) << owned_record("/elsewhere");
       }, "is not the record of Rec in ", 0},
      {"without its owner lines", [](const fs::path&, const fs::path& r) { std::ofstream(r) << "file bin/important\n"; },
       "is not the record of Rec in ", 0},
      {"a FIFO", [](const fs::path&, const fs::path& r) { mkfifo(r.c_str(), 0644); }, "is not a regular file", 0},
      {"a link to a record", [&](const fs::path& d, const fs::path& r) {
         std::ofstream(d / "elsewhere.installed") << owned_record(d);
         fs::create_symlink("../../elsewhere.installed", r);
       }, "share/quorin-setup/rec.installed: ", 0},
  };
  int serial = 0;
  for (const Case& c : cases) {
    if (std::string(c.what) == "another user's" && geteuid() != 0) {
      std::cout << "skipped \"another user's\": giving a file away needs root\n";
      continue;
    }
    const fs::path dest = dir.path() / ("dest" + std::to_string(++serial));
    fs::create_directories(dest / "share/quorin-setup");
    fs::create_directories(dest / "bin");
    std::ofstream(dest / "bin/important") << "not installed by Rec\n";
    c.plant(dest, dest / "share/quorin-setup/rec.installed");
    const auto run = run_setup(work, dest);
    EXPECT_FALSE(run.timed_out) << c.what;
    EXPECT_EQ(run.exit_code(), c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.find("Remove it?"), std::string::npos) << c.what;
    EXPECT_TRUE(fs::exists(dest / "bin/important")) << c.what;
    if (c.status == 0) {
      EXPECT_TRUE(fs::exists(dest / "bin/tool")) << c.what;
    }
  }
}

// Every link that would leave the tree is named in one run, and an installer
// written into the tree it packs is never packed into the next one.
TEST(TreeSecurity, ThePackerNamesEveryEscapingLinkAndLeavesItsOwnOutputOut) {
  quorin::test::TempDir dir("tree-security");
  const fs::path tree = dir.path() / "tree";
  fs::create_directories(tree / "bin");
  std::ofstream(tree / "bin/tool") << "tool\n";
  fs::create_symlink("/etc/passwd", tree / "abs");
  fs::create_symlink("../../x", tree / "bin/up");
  fs::create_symlink("sub/../..", tree / "bin/out");
  const auto refused = run_child({pack(), "create", "-o", (dir.path() / "out").string(), "--title", "T", "--tree", tree});
  EXPECT_NE(refused.exit_code(), 0);
  for (const char* says : {"3 links lead out of the tree:", "\n  link abs points to the absolute path /etc/passwd",
                           "\n  link bin/out points outside the destination (sub/../..)",
                           "\n  link bin/up points outside the destination (../../x)"})
    EXPECT_NE(refused.err.find(says), std::string::npos) << says << "\n" << refused.err;
  for (const char* link : {"abs", "bin/up", "bin/out"}) fs::remove(tree / link);

  const fs::path inside = tree / "installer";
  for (int run = 0; run < 2; ++run) {
    const auto packed = run_child({pack(), "create", "-o", inside.string(), "--title", "T", "--tree", tree});
    ASSERT_EQ(packed.exit_code(), 0) << packed.err;
    if (run == 1) {
      EXPECT_NE(packed.err.find("installer is the installer being written: left out"), std::string::npos);
    }
  }
  const auto listed = run_child({pack(), "list", inside.string()});
  EXPECT_NE(listed.out.find("Tree: 1 folders, 1 files"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("  installer\n"), std::string::npos) << listed.out;
}

// As root: a tree's folder modes give no write permission to group or
// others unless the packager asked for it, and a destination another user
// could change on the way is refused before anything is made.
TEST(TreeSecurity, AsRootFoldersStayUnwritableByOthersAndAnUnsafeWayIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "the folder modes of a root install need root";
  quorin::test::TempDir dir("tree-security");
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  for (const char* keep : {"no", "yes"}) {
    std::ofstream(work / "SETUP.INF", std::ios::trunc)
        << "[Setup]\nTitle=Modes\nKeepFolderModes=" << keep << "\n[Tree]\nfolder 0777 share/x\nfolder 0775 share/y\n";
    const fs::path dest = dir.path() / (std::string("dest-") + keep);
    const auto run = run_setup(work, dest);
    ASSERT_EQ(run.exit_code(), 0) << run.err;
    const bool kept = std::string(keep) == "yes";
    EXPECT_EQ(fs::status(dest / "share/x").permissions(), fs::perms(kept ? 0777 : 0755)) << keep;
    EXPECT_EQ(fs::status(dest / "share/y").permissions(), fs::perms(kept ? 0775 : 0755)) << keep;
  }
  const fs::path open = dir.path() / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms(0777));
  const auto refused = run_setup(work, open / "sub/dest");
  EXPECT_EQ(refused.exit_code(), 1);
  EXPECT_NE(refused.err.find(open.string() + " can be written by other users and is not sticky"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(fs::is_empty(open));
  fs::permissions(open, fs::perms(01777));  // sticky, as /tmp: others cannot move what is ours
  EXPECT_EQ(run_setup(work, open / "sub/dest").exit_code(), 0);
}

// The setup program swapped in the working folder while the read-me is
// open: the layer's own box says so, the working folder goes, and the run
// ends with no restart asked of the machine (the failed start of a missing
// program would ask one).
TEST(TreeSecurity, ASetupProgramSwappedWhileTheReadmeIsOpenEndsTheRunWithoutARestart) {
  e2e::Sandbox box;
  const fs::path installer =
      box.pack({"--readme", box.write_file("README.TXT", e2e::bytes_of("x\n")).string(), "--setup",
                box.setup_program().string()});
  e2e::TmuxPane& pane = box.run(installer);
  e2e::wait_for_dialog(pane);
  // The working folder is the one holding the read-me; the program is beside it.
  fs::path program;
  for (const std::string& name : box.left_in_temp())
    if (fs::exists(box.temp() / name / "README.TXT"))
      for (const auto& e : fs::directory_iterator(box.temp() / name))
        if (e.path().filename() != "README.TXT") program = e.path();
  ASSERT_FALSE(program.empty());
  const fs::path planted = box.dir() / "planted";
  std::ofstream(planted) << "#!/bin/sh\ntouch " << (box.dir() / "planted-ran").string() << "\n";
  fs::permissions(planted, fs::perms(0755));
  fs::rename(planted, program);  // the same name, another file
  pane.keys({"Enter"});
  e2e::wait_for_box(pane, "The installation files were changed while the installer ran. Nothing was installed.");
  pane.keys({"Enter"});
  const std::optional<int> rc = pane.wait_exit();
  ASSERT_TRUE(rc) << pane.capture();
  EXPECT_FALSE(fs::exists(box.dir() / "planted-ran"));
  EXPECT_TRUE(box.left_in_temp().empty());
  EXPECT_TRUE(box.bus().reboots().empty()) << "a restart was asked for";
}
