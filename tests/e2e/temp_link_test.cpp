// TMPDIR given as a link. The installer reads it once: the folder it led to
// then is the one the whole run uses, and another user's link, which that
// user may re-point at any time, is not used at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "headless_run.h"
#include "sandbox.h"
#include "second_user.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

fs::path installer(Sandbox& box) {
  return box.pack({"--readme", box.write_file("README.TXT", bytes_of("Read me.\n")).string(), "--setup",
                   box.setup_program().string()});
}

// Points `link` at `target` in one step, as someone re-pointing it would.
void point(const fs::path& link, const fs::path& target) {
  const fs::path next = link.string() + ".next";
  fs::create_directory_symlink(target, next);
  fs::rename(next, link);
}

// The setup program ran in a working folder of the installer's own right
// in one of `parents`, and that folder is gone.
void expect_ran_in(Sandbox& box, const std::vector<fs::path>& parents, const std::string& what) {
  const fs::path cwd = box.setup_value("cwd");
  EXPECT_EQ(box.setup_value("argv"), cwd.string()) << what;
  EXPECT_EQ(cwd.filename().string().rfind("KVW", 0), 0u) << what << ": " << cwd;
  bool in_one = false;
  for (const fs::path& parent : parents) in_one = in_one || cwd.parent_path() == fs::canonical(parent);
  EXPECT_TRUE(in_one) << what << ": the setup program ran in " << cwd;
  EXPECT_EQ(box.setup_value("files"), "README.TXT,fixture-setup") << what;
  std::error_code ec;
  EXPECT_FALSE(fs::exists(fs::symlink_status(cwd, ec))) << what << ": left behind: " << cwd;
}

}  // namespace

// Another user's link to a folder that would do: passed over as if TMPDIR
// were unset, attended (Enter on the read-me) and unattended alike.
TEST(TempLink, AnotherUsersLinkAsTmpdirIsPassedOver) {
  SecondUser user;
  if (!user.reason().empty()) GTEST_SKIP() << user.reason();
  Sandbox box;
  const fs::path target = box.dir() / "target", link = box.dir() / "their-link";
  fs::create_directory(target);
  fs::permissions(target, fs::perms(0700));
  fs::create_directory_symlink(target, link);
  ASSERT_EQ(::lchown(link.c_str(), user.uid(), user.gid()), 0);
  const fs::path program = installer(box);
  for (const bool attended : {true, false}) {
    const std::string what = attended ? "attended" : "unattended";
    fs::remove(box.setup_log_path());
    if (attended) {
      TmuxPane& pane = box.run(program, 80, 24, {{"TMPDIR", link.string()}});
      wait_for_dialog(pane);
      pane.keys({"Enter"});
      const std::optional<int> rc = pane.wait_exit();
      ASSERT_TRUE(rc) << pane.capture();
      EXPECT_EQ(*rc, 0) << what;
    } else {
      const HeadlessResult run = run_headless(box, program, {{"TMPDIR", link.string()}, {"QUORIN_SFX_UNATTENDED", "1"}});
      ASSERT_TRUE(run.exited) << run.err;
      EXPECT_EQ(run.status, 0) << run.err;
    }
    expect_ran_in(box, {"/tmp", "/var/tmp"}, what);
    EXPECT_TRUE(fs::is_empty(target)) << what;
    EXPECT_TRUE(box.left_in_temp().empty()) << what;
    EXPECT_TRUE(box.bus().reboots().empty()) << what << ": a restart was asked for";
  }
}

// One's own link re-pointed while the read-me is open: Enter still runs the
// setup program from the folder the link first led to, and the new target
// never sees anything.
TEST(TempLink, OwnLinkRepointedWhileTheReadmeIsOpenChangesNothingOfTheRun) {
  Sandbox box;
  const fs::path first = box.dir() / "first", second = box.dir() / "second", link = box.dir() / "link";
  for (const fs::path& folder : {first, second}) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0700));
  }
  fs::create_directory_symlink(first, link);
  TmuxPane& pane = box.run(installer(box), 80, 24, {{"TMPDIR", link.string()}});
  wait_for_dialog(pane);
  ASSERT_FALSE(fs::is_empty(first)) << "no working folder where the link led";
  point(link, second);
  pane.keys({"Enter"});
  const std::optional<int> rc = pane.wait_exit();
  ASSERT_TRUE(rc) << pane.capture();
  EXPECT_EQ(*rc, 0) << pane.capture();
  expect_ran_in(box, {first}, "re-pointed");
  for (const fs::path& folder : {first, second})
    for (const auto& left : fs::recursive_directory_iterator(folder)) ADD_FAILURE() << "left behind: " << left.path();
  EXPECT_TRUE(box.bus().reboots().empty()) << "a restart was asked for";
}
