// The installer's own options, through the real stub: those that only read
// (--help, --version, --info, --list, --check, --extract) answer with no
// dialog, no working folder, no setup program and no restart; --unattended
// and -- ARGS install as usual; anything else beginning with '-' is refused
// before anything happens. quorin-pack is the oracle for what they print
// and write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "headless_run.h"
#include "sandbox.h"
#include "tree_fixture.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

const Env kUnattended = {{"QUORIN_SFX_UNATTENDED", "1"}};

quorin::test::ChildResult run_pack(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {(build_dir() / "bin" / "quorin-pack").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return quorin::test::run_child(argv);
}

// An installer of single entries (a read-me and the fixture setup program)
// and one of a folder tree that quorin-setup installs.
struct Installers {
  fs::path entries, tree, tree_source;
};

Installers make_installers(Sandbox& box) {
  const fs::path readme = box.write_file("README.TXT", bytes_of("Read me.\n"));
  Installers made;
  made.entries = box.pack({"--readme", readme.string(), "--store", readme.string(), "--name", "DOC.TXT", "--expand",
                           readme.string(), "--setup", box.setup_program().string()},
                          "Options Test");
  made.tree_source = make_tree(box.dir() / "tree", 1u << 20);
  made.tree = box.pack({"--readme", readme.string(), "--product", "Tree Test", "--level", "3", "--tree",
                        made.tree_source.string()},
                       "Options Tree");
  return made;
}

// What must hold after an option that only reads: nothing in TMPDIR, no
// setup program started, no restart asked for.
void expect_nothing_ran(Sandbox& box, const std::string& what) {
  EXPECT_EQ(box.left_in_temp(), std::vector<std::string>{}) << what;
  EXPECT_FALSE(fs::exists(box.setup_log_path())) << what << ": the setup program ran";
  EXPECT_TRUE(box.bus().reboots().empty()) << what;
}

}  // namespace

TEST(InstallerOptions, EachReadOnlyOptionAnswersWithoutRunningAnything) {
  Sandbox box;
  const Installers installers = make_installers(box);
  for (const fs::path& installer : {installers.entries, installers.tree}) {
    const std::string name = installer.filename().string();
    const auto listed = run_pack({"list", installer.string()});
    ASSERT_EQ(listed.exit_code(), 0) << listed.err;
    struct Case {
      const char* option;
      std::vector<std::string> says;  // on standard output, in this order
    };
    const Case cases[] = {
        {"--help", {"Usage: " + name + " [OPTION]", "Options Test", "--extract DIR", "makeself's --noexec --target",
                    "QUORIN_SFX_UNATTENDED=1", "QUORIN_SETUP_PREFIX=DIR", "Exit status:", "120"}},
        {"--version", {"quorin-extractor "}},
        {"--info", {"Title: Options ", "Architecture: ", "Entries: ", "README.TXT: "}},
        {"--list", {listed.out}},
        {"--check", {name + ": OK ("}},
    };
    for (const Case& c : cases) {
      const std::string what = name + " " + c.option;
      const HeadlessResult run = run_headless(box, installer, {}, "", {c.option});
      ASSERT_TRUE(run.exited) << what;
      EXPECT_EQ(run.status, 0) << what << ": " << run.err;
      EXPECT_EQ(run.err, "") << what;
      size_t at = 0;
      for (const std::string& text : c.says) {
        // The title differs between the two installers; the rest is common.
        const std::string expected = installer == installers.tree && text == "Options Test" ? "Options Tree" : text;
        const size_t found = run.out.find(expected, at);
        EXPECT_NE(found, std::string::npos) << what << ": no '" << expected << "' in\n" << run.out;
        if (found != std::string::npos) at = found + expected.size();
      }
      expect_nothing_ran(box, what);
    }
  }
  // The tree's summary and paths, with modes and sizes.
  const HeadlessResult info = run_headless(box, installers.tree, {}, "", {"--info"});
  EXPECT_NE(info.out.find("Product: Tree Test\nTree: "), std::string::npos) << info.out;
  const HeadlessResult list = run_headless(box, installers.tree, {}, "", {"--list"});
  EXPECT_NE(list.out.find("  0755           20  bin/tool\n"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  link            -  share/tool-link -> ../bin/tool\n"), std::string::npos) << list.out;
}

// In a terminal the options print and end: no read-me is drawn.
TEST(InstallerOptions, InATerminalTheyPrintAndEndWithoutTheDialog) {
  Sandbox box;
  const Installers installers = make_installers(box);
  for (const char* option : {"--help", "--list", "--check"}) {
    TmuxPane& pane = box.run(installers.entries, 100, 60, {}, {option});
    const std::optional<int> status = pane.wait_exit();
    ASSERT_TRUE(status) << option << ":\n" << pane.capture();
    EXPECT_EQ(*status, 0) << option;
    const std::string screen = pane.capture();
    EXPECT_EQ(screen.find("Cancel"), std::string::npos) << option << ":\n" << screen;
    const std::string says = option == std::string("--help")    ? "Options, read only"
                             : option == std::string("--list") ? "README.TXT"
                                                               : ": OK (";
    EXPECT_NE(screen.find(says), std::string::npos) << option << ":\n" << screen;
    expect_nothing_ran(box, option);
  }
}

TEST(InstallerOptions, ExtractWritesWhatQuorinPackExtractWrites) {
  Sandbox box;
  const Installers installers = make_installers(box);
  for (const fs::path& installer : {installers.entries, installers.tree}) {
    const std::string name = installer.filename().string();
    const fs::path mine = box.dir() / ("mine-" + name) / "deeper", theirs = box.dir() / ("theirs-" + name);
    const HeadlessResult run = run_headless(box, installer, {}, "", {"--extract", mine.string()});
    ASSERT_TRUE(run.exited) << name;
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    expect_nothing_ran(box, name + " --extract");
    const auto packed = run_pack({"extract", installer.string(), theirs.string()});
    ASSERT_EQ(packed.exit_code(), 0) << packed.err;
    const auto got = snapshot(mine), want = snapshot(theirs);
    std::string names;
    for (const auto& [path, node] : got) names += " " + path;
    EXPECT_EQ(got.size(), want.size()) << name << ":" << names;
    for (const auto& [path, node] : want) {
      ASSERT_TRUE(got.count(path)) << name << ": " << path << " missing from" << names;
      EXPECT_EQ(got.at(path).kind, node.kind) << path;
      EXPECT_EQ(got.at(path).mode, node.mode) << path;
      EXPECT_TRUE(got.at(path).content == node.content) << path;
    }
  }
  // The tree is the packed tree itself, not its entries.
  const auto tree = snapshot(box.dir() / ("mine-" + installers.tree.filename().string()) / "deeper");
  EXPECT_EQ(tree.size(), snapshot(installers.tree_source).size());
  std::string names;
  for (const auto& [path, node] : tree) names += " " + path;
  ASSERT_TRUE(tree.count("share/tool-link")) << names;
  EXPECT_EQ(tree.at("share/tool-link").content, "../bin/tool");
}

TEST(InstallerOptions, ExtractRefusesAFolderThatIsNotEmptyAndWritesNothing) {
  Sandbox box;
  const Installers installers = make_installers(box);
  const fs::path full = box.write_file("full/mine.txt", bytes_of("mine\n")).parent_path();
  const fs::path file = box.write_file("a-file", bytes_of("x"));
  struct Case {
    fs::path dir;
    const char* says;
  };
  for (const Case& c : {Case{full, "is not empty"}, Case{file, "is not a folder"}}) {
    const HeadlessResult run = run_headless(box, installers.tree, {}, "", {"--extract", c.dir.string()});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 121) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_EQ(snapshot(full).size(), 1u);
  expect_nothing_ran(box, "--extract into a full folder");
}

// A mistyped or foreign option never installs: makeself's --noexec --target
// and the like end with the usage on standard error, nothing written.
TEST(InstallerOptions, AnyOtherOptionIsAUsageErrorAndNothingHappens) {
  Sandbox box;
  const Installers installers = make_installers(box);
  const fs::path target = box.dir() / "x";
  const std::vector<std::vector<std::string>> cases = {
      {"--noexec", "--target", target.string()},
      {"-x"},
      {"-"},
      {"--extract"},
      {"--list", "extra"},
      {"--unattended", "--prefix", target.string()},
      {"--target", target.string()},
  };
  for (const auto& args : cases) {
    const std::string what = args.front();
    // Unattended, so that a run that went ahead would install and say so.
    const HeadlessResult run = run_headless(box, installers.tree, kUnattended, "", args);
    ASSERT_TRUE(run.exited) << what;
    EXPECT_EQ(run.status, 2) << what << ": " << run.err;
    EXPECT_NE(run.err.find("Usage: " + installers.tree.filename().string()), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_FALSE(fs::exists(target)) << what;
    expect_nothing_ran(box, what);
  }
}

TEST(InstallerOptions, ArgumentsAfterTheDoubleDashReachTheSetupProgram) {
  Sandbox box;
  const fs::path log = box.dir() / "args.log";
  const fs::path script = box.write_file(
      "setup.sh", bytes_of("#!/bin/sh\nprintf '%s|' \"$#\" \"$2\" \"$3\" > \"" + log.string() + "\"\n"));
  const fs::path installer =
      box.pack({"--readme", box.write_file("README.TXT", bytes_of("Read me.\n")).string(), "--setup", script.string()});
  const HeadlessResult run = run_headless(box, installer, kUnattended, "", {"--", "a", "b c"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_text(log), "3|a|b c|");
  EXPECT_EQ(box.left_in_temp(), std::vector<std::string>{});
}

// --unattended is the variable for one run; quorin-setup takes --prefix
// after the double dash, ahead of QUORIN_SETUP_PREFIX, and refuses an
// option it does not know before installing anything.
TEST(InstallerOptions, UnattendedWithAPrefixInstallsTheTreeThere) {
  Sandbox box;
  const Installers installers = make_installers(box);
  const fs::path ignored = box.dir() / "ignored";
  struct Case {
    std::string name;
    std::vector<std::string> setup_args;  // after "--"; "PREFIX" stands for the case's folder
    int status;
    bool installed;
  };
  const Case cases[] = {
      {"separate", {"--prefix", "PREFIX"}, 0, true},
      {"joined", {"--prefix=PREFIX"}, 0, true},
      {"unknown", {"--bogus"}, 1, false},
      {"no folder", {"--prefix"}, 1, false},
  };
  for (const Case& c : cases) {
    const fs::path prefix = box.dir() / ("prefix-" + c.name);
    std::vector<std::string> args = {"--unattended", "--"};
    for (const std::string& arg : c.setup_args)
      args.push_back(arg == "PREFIX" ? prefix.string() : arg == "--prefix=PREFIX" ? "--prefix=" + prefix.string() : arg);
    const HeadlessResult run =
        run_headless(box, installers.tree, {{"QUORIN_SETUP_PREFIX", ignored.string()}}, "", args);
    ASSERT_TRUE(run.exited) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("Setup: Options Tree [Continue]"), std::string::npos) << c.name << ": " << run.err;
    if (c.installed)
      EXPECT_EQ(snapshot(prefix, {"share/quorin-setup"}).size(), snapshot(installers.tree_source).size()) << c.name;
    else
      EXPECT_FALSE(fs::exists(prefix)) << c.name;
    EXPECT_FALSE(fs::exists(ignored)) << c.name;
    EXPECT_EQ(box.left_in_temp(), std::vector<std::string>{}) << c.name;
  }
}

// A first argument without a leading '-' is the program's, as it always
// was: the installer runs as usual (and the setup program gets no arguments).
TEST(InstallerOptions, AFirstArgumentWithoutADashChangesNothing) {
  Sandbox box;
  const Installers installers = make_installers(box);
  const HeadlessResult run = run_headless(box, installers.entries, kUnattended, "", {"target", "--help"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Setup: Options Test [Continue]"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Usage:"), std::string::npos);
  const std::string argv = box.setup_value("argv");
  EXPECT_EQ(argv.find(' '), std::string::npos) << "the setup program got more than its folder: " << argv;
}
