// The demo installer as a user runs it: the stub's read-me dialog, then the
// reference setup program's boxes in the same terminal, with a home of the
// test's own. What lands there is compared with the project's originals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "sandbox.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// Caption of the setup program's boxes. The stub's read-me dialog has the longer "Quorin Demo Self
// Extractor", so the two are told apart by caption.
const char kProduct[] = "Quorin Demo";

fs::path demo_build() { return build_dir() / "demo"; }
fs::path demo_payload() { return source_dir() / "demo" / "payload"; }

// Installed path below the destination -> the original it must equal.
std::vector<std::pair<std::string, fs::path>> installed_originals() {
  // Programs and libraries come from the build, documents from the payload folder. The tests
  // compare whole lists and counts with this one, so a file added to the demo's installation must
  // be added here as well.
  return {
      {"bin/quorin-demo", demo_build() / "quorin-demo"},
      {"lib/quorin-demo/libquorin-greet.so", demo_build() / "libquorin-greet.so"},
      {"lib/quorin-demo/libquorin-frame.so", demo_build() / "libquorin-frame.so"},
      {"share/doc/quorin-demo/LICENSE.txt", demo_payload() / "LICENSE.TXT"},
      {"share/doc/quorin-demo/MANUAL.txt", demo_payload() / "MANUAL.TXT"},
      {"share/quorin-demo/quorin-demo.cnt", demo_payload() / "QDEMO.CNT"},
      {"share/quorin-demo/quorin-demo.hlp", demo_payload() / "QDEMO.HLP"},
  };
}

std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> names;
  // The recursive iterator throws on a missing root, so a destination that was never created
  // counts as one without files.
  if (!fs::exists(root)) return names;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) names.push_back(fs::relative(e.path(), root).string());
  // Directory iteration has no fixed order; sorting lets callers compare the result with a sorted
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// The demo's own setup program shows its boxes under the product's name.
ScreenText wait_for_setup_box(const TmuxPane& pane, const std::string& text) {
  return wait_for_box(pane, text, kProduct);
}

// The read-me dialog, then Continue, Yes and OK.
void install(Sandbox& box, const fs::path& installer) {
  // Each key is sent only once the box it is meant for is on screen, since an early one could
  // reach the box before it. The function returns right after the last Enter, without waiting for
  // the installer to end: the caller either waits for that or goes on to a further box, such as
  // the restart question.
  TmuxPane& pane = box.run(installer);
  wait_for_dialog(pane);
  pane.keys({"Enter"});
  const fs::path destination = box.home() / ".local";
  wait_for_setup_box(pane, "Install Quorin Demo into " + destination.string() + "?");
  pane.keys({"Enter"});
  wait_for_setup_box(pane, "Quorin Demo has been installed in " + destination.string() + ".");
  pane.keys({"Enter"});
}

}  // namespace

TEST(Demo, ContinueYesOkInstallsFilesIdenticalToTheOriginalsAndTheApplicationRuns) {
  Sandbox box;
  TmuxPane& pane = box.run(demo_installer());
  ScreenText dialog = wait_for_dialog(pane);
  std::optional<Frame> frame = dialog_frame(dialog);
  ASSERT_TRUE(frame);
  EXPECT_EQ(dialog.caption(*frame), "Quorin Demo Self Extractor");
  // The box starts with the demo's own read-me.
  std::istringstream readme(read_text(demo_payload() / "README.TXT"));
  std::string first;
  std::getline(readme, first);
  // getline stops at the line feed and leaves the carriage return of a CRLF line ending, which is
  // not part of the text shown in the box.
  if (!first.empty() && first.back() == '\r') first.pop_back();
  // The fallback holds one empty string because front() on an empty vector is undefined; with no
  // box found, the comparison then fails instead of crashing.
  EXPECT_EQ(readme_box_lines(dialog).value_or(std::vector<std::string>{""}).front(), first);

  pane.keys({"Enter"});
  const fs::path destination = box.home() / ".local";
  ScreenText ask = wait_for_setup_box(pane, "Install Quorin Demo into " + destination.string() + "?");
  // Both sides lose their blanks, so it does not matter where the box wraps a long destination
  // path. The buttons belong to the compared text.
  EXPECT_EQ(without_blanks(message_box_text(ask, kProduct).value_or("")),
            without_blanks("(?) Install Quorin Demo into " + destination.string() + "? < Yes > [ No ]"));
  pane.keys({"Enter"});
  ScreenText done = wait_for_setup_box(pane, "has been installed");
  EXPECT_EQ(without_blanks(message_box_text(done, kProduct).value_or("")),
            without_blanks("(i) Quorin Demo has been installed in " + destination.string() +
                           ". Run it with: " + (destination / "bin/quorin-demo").string() + " < OK >"));
  pane.keys({"Enter"});
  expect_ended_cleanly(box);
  // The demo's SETUP.INF does not ask for a restart, so a plain installation must not send a
  // request.
  EXPECT_TRUE(box.bus().reboots().empty());

  // The setup program's own record of the installation is the one file expected beyond the
  // originals.
  std::vector<std::string> expected_files = {"share/quorin-setup/quorin-demo.installed"};
  for (const auto& [installed, original] : installed_originals()) {
    expected_files.push_back(installed);
    ASSERT_TRUE(fs::exists(original)) << original;
    EXPECT_EQ(read_text(destination / installed), read_text(original)) << installed << " differs from " << original;
  }
  std::sort(expected_files.begin(), expected_files.end());
  // Comparing the full sorted lists also catches a stray file, which the loop above would not
  // notice.
  EXPECT_EQ(files_below(destination), expected_files);
  struct stat st {};
  // Equal contents say nothing about the file mode, so the owner's execute bit is checked
  // separately.
  ASSERT_EQ(stat((destination / "bin/quorin-demo").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the application is not executable";

  // The installed application, with nothing of the build to lean on (the
  // original cannot even load its libraries where it was built), greets and
  // finds its help file where it was installed.
  quorin::test::ChildOptions no_environment;
  // With an empty environment neither LD_LIBRARY_PATH nor HOME reaches the program, so it has to
  // find its libraries and its help file without them.
  no_environment.env = Env{};
  const quorin::test::ChildResult greeting =
      quorin::test::run_child({(destination / "bin/quorin-demo").string()}, no_environment);
  EXPECT_EQ(greeting.exit_code(), 0);
  EXPECT_NE(greeting.out.find("* Hello from Quorin Demo"), std::string::npos) << greeting.out;
  const quorin::test::ChildResult help =
      quorin::test::run_child({(destination / "bin/quorin-demo").string(), "--help"}, no_environment);
  EXPECT_EQ(help.exit_code(), 0);
  EXPECT_EQ(help.out, read_text(demo_payload() / "QDEMO.HLP"));
}

TEST(Demo, SecondRunOffersRemovalAndLeavesNoFileOfTheInstallation) {
  Sandbox box;
  install(box, demo_installer());
  expect_ended_cleanly(box, "installation");
  const fs::path destination = box.home() / ".local";
  // Without this check, an installation that wrote nothing would let the empty list expected after
  // the removal pass.
  ASSERT_FALSE(files_below(destination).empty());

  // The same sandbox means the same home: the second run meets the first one's installation there
  // and asks about removal instead of installing again.
  TmuxPane& pane = box.run(demo_installer());
  wait_for_dialog(pane);
  pane.keys({"Enter"});
  ScreenText ask = wait_for_setup_box(pane, "Remove it?");
  EXPECT_EQ(without_blanks(message_box_text(ask, kProduct).value_or("")),
            without_blanks("(?) Quorin Demo is installed in " + destination.string() + ". Remove it? < Yes > [ No ]"));
  pane.keys({"Enter"});
  wait_for_setup_box(pane, "Quorin Demo has been removed.");
  pane.keys({"Enter"});
  expect_ended_cleanly(box, "removal");

  EXPECT_EQ(files_below(destination), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(destination / "share" / "quorin-setup")) << "the records' folder goes with the last record";
  // files_below ignores directories, so folders that stay behind do not fail the test; their names
  // only go into the test report. The iterator needs the destination folder itself to be still
  // there.
  std::string dirs;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(destination))
    dirs += " " + fs::relative(e.path(), destination).string();
  RecordProperty("left_below_destination", dirs);
}

TEST(Demo, RestartAskedForBySetupReachesLogindOnceAfterTheWorkingFolderIsGoneAndNotAtAllWhenDeclined) {
  struct Case {
    const char* what;
    bool agree;
  };
  // The installer is packed once in a sandbox that outlives the loop, while each case below gets a
  // home and a bus of its own.
  Sandbox packer;
  // The demo's entries, with a setup information file that wants a restart.
  std::string info = read_text(demo_payload() / "SETUP.INF");
  info = std::regex_replace(info, std::regex("Restart=no"), "Restart=yes");
  // regex_replace returns the text unchanged when nothing matches. If the demo's file stopped
  // saying "Restart=no", the test would otherwise wait for a question that never comes.
  ASSERT_NE(info.find("Restart=yes"), std::string::npos);
  const fs::path inf = packer.write_file("SETUP.INF", bytes_of(info));
  // A --name applies to the file given after it: quorin-setup, for example, goes in as SETUP.EXE.
  const fs::path installer = packer.pack({"--readme",   (demo_payload() / "README.TXT").string(),
                                          "--compress", (demo_payload() / "LICENSE.TXT").string(),
                                          "--compress", (demo_payload() / "MANUAL.TXT").string(),
                                          "--compress", (demo_payload() / "QDEMO.CNT").string(),
                                          "--name",     "LIBGREET.SO",
                                          "--compress", (demo_build() / "libquorin-greet.so").string(),
                                          "--name",     "QDEMO.EXE",
                                          "--compress", (demo_build() / "quorin-demo").string(),
                                          "--compress", (demo_payload() / "QDEMO.HLP").string(),
                                          "--expand",   inf.string(),
                                          "--name",     "SETUP.EXE",
                                          "--setup",    (build_dir() / "bin" / "quorin-setup").string(),
                                          "--name",     "LIBFRAME.SO",
                                          "--compress", (demo_build() / "libquorin-frame.so").string()},
                                         "Quorin Demo Self Extractor");
  for (Case c : {Case{"agreed", true}, Case{"declined", false}}) {
    Sandbox box;
    install(box, installer);
    TmuxPane& pane = box.pane();
    ScreenText ask = wait_for_setup_box(pane, "Restart now?");
    // This text holds no path of varying length, so it is compared with its blanks, unlike the
    // boxes in the first test.
    EXPECT_EQ(message_box_text(ask, kProduct),
              "(?) Quorin Demo needs a restart of the computer to finish. Restart now? < Yes > [ No ]")
        << c.what;
    EXPECT_TRUE(box.bus().reboots().empty()) << c.what << ": asked before the user answered";
    if (c.agree) click_button(pane, ask, "Yes");
    else click_button(pane, ask, "No");
    // The requests are read only after the run has ended, when no further one can arrive, so the
    // count below is final.
    expect_ended_cleanly(box, c.what);
    // The stub asks once it has deleted its files; a request from the setup
    // program itself would come while the working folder still exists.
    std::vector<quorin::test::RebootRecord> reboots = box.bus().reboots();
    // Must stop the test on a wrong count, as reboots[0] is read next.
    ASSERT_EQ(reboots.size(), c.agree ? 1u : 0u) << c.what;
    if (c.agree) {
      EXPECT_FALSE(reboots[0].folder_exists) << c.what;
      EXPECT_TRUE(reboots[0].interactive) << c.what;
    }
    EXPECT_TRUE(box.bus().refused().empty()) << c.what;
    // The answer makes no difference to what is installed: seven originals and the setup program's
    // record, eight files in both cases.
    EXPECT_EQ(files_below(box.home() / ".local").size(), installed_originals().size() + 1) << c.what;
  }
}
