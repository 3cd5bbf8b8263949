// Unattended runs (QUORIN_SFX_UNATTENDED=1): no terminal, nobody to answer.
// Every view takes its default button, each answer is logged on standard
// error, and the exit status tells what happened; restarts only when allowed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "headless_run.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// The base environment; tests copy it and add their own variables.
const Env kUnattended = {{"QUORIN_SFX_UNATTENDED", "1"}};

fs::path readme(Sandbox& box) { return box.write_file("README.TXT", bytes_of("Read me.\n")); }

// The packer refuses an installer without a setup program; the stub must
// still cope with one.
fs::path without_setup(Sandbox& box) {
  // Built directly instead of by the packer, with the read-me as its single entry and nothing to
  // run after it.
  quorin::test::InstallerBuilder installer;
  installer.title("Quorin E2E Setup").add_expanded("README.TXT", "Read me.\n", payload::kFlagReadme);
  return box.build(installer);
}

}  // namespace

// Runs one installer per outcome and checks its exit status and its log line. The temporary folder
// must be empty and no reboot requested after failures too, not just after success.
TEST(Unattended, EachOutcomeHasItsExitStatusAndNothingIsLeft) {
  Sandbox box;
  const fs::path setup = box.setup_program();
  // 1 MiB, well above the file size limit set for the extraction case.
  const fs::path big = box.write_file("BIG.BIN", std::vector<uint8_t>(1 << 20, 0x5A));
  struct Case {
    const char* what;
    fs::path installer;
    Env env;
    std::string prelude;
    int status;
    const char* says;
  };
  const fs::path ok = box.pack({"--readme", readme(box).string(), "--setup", setup.string()});
  fs::path damaged = box.dir() / "damaged";
  fs::copy_file(ok, damaged);
  fs::resize_file(damaged, fs::file_size(ok) - 7);  // the trailer cut: no payload
  // 0 is success and 3 is the setup program's own status passed on; 120 to 122 tell the failures
  // in which no setup program ran. In the extraction case the prelude ignores XFSZ, so a write
  // beyond the limit returns an error instead of killing the installer.
  const Case cases[] = {
      {"installed", ok, {}, "", 0, "Setup: Quorin E2E Setup [Continue]"},
      {"setup fails with 3", ok, {{"QUORIN_FIXTURE_EXIT", "3"}}, "", 3, "[Continue]"},
      {"extraction fails (file size limit)",
       box.pack({"--readme", readme(box).string(), "--store", big.string(), "--setup", setup.string()}),
       {},
       "trap '' XFSZ; ulimit -f 256",
       121,
       "Setup: Failed to install temporary files. Installation will stop [OK]"},
      {"no setup entry", without_setup(box), {}, "", 122, "Setup: An error occured in installing the application [OK]"},
      {"damaged installer", damaged, {}, "", 120, "Setup: Could not find the installation files."},
  };
  for (const Case& c : cases) {
    Env env = kUnattended;
    // insert keeps a value that is already present, so a case can add variables but not replace
    // one of kUnattended's.
    env.insert(c.env.begin(), c.env.end());
    HeadlessResult run = run_headless(box, c.installer, env, c.prelude);
    ASSERT_TRUE(run.exited) << c.what << ": " << run.err;
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
    EXPECT_TRUE(box.left_in_temp().empty()) << c.what;
    EXPECT_TRUE(box.bus().reboots().empty()) << c.what;
  }
}

// Without the variable nothing changes: the same failure ends with status 0.
TEST(Unattended, WithoutTheVariableTheStatusStaysZero) {
  Sandbox box;
  // The same kind of installer ends with 122 in the "no setup entry" case above, where the
  // variable is set.
  HeadlessResult run = run_headless(box, without_setup(box));
  ASSERT_TRUE(run.exited) << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Unattended, ARestartIsRefusedUnlessAllowed) {
  Sandbox box;
  const fs::path installer = box.pack({"--readme", readme(box).string(), "--setup", box.setup_program().string()});
  Env env = kUnattended;
  // Stays set for both runs, so QUORIN_SFX_ALLOW_RESTART is all that tells them apart.
  env["QUORIN_FIXTURE_POST_RESTART"] = "1";
  HeadlessResult refused = run_headless(box, installer, env);
  ASSERT_TRUE(refused.exited) << refused.err;
  // A refused restart does not count as a failure: the installation itself succeeded.
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_NE(refused.err.find("the restart was not asked for"), std::string::npos) << refused.err;
  EXPECT_TRUE(box.bus().reboots().empty());
  EXPECT_TRUE(box.left_in_temp().empty());

  env["QUORIN_SFX_ALLOW_RESTART"] = "1";
  HeadlessResult allowed = run_headless(box, installer, env);
  ASSERT_TRUE(allowed.exited) << allowed.err;
  // No reboot was recorded before this run, so the single one belongs to it.
  EXPECT_EQ(box.bus().reboots().size(), 1u) << allowed.err;
  EXPECT_TRUE(box.left_in_temp().empty());
}
