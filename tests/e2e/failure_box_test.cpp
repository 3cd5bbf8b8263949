// The failure boxes as the user meets them in a real terminal, each one
// dismissed a different way, and what each failure leaves behind.
#include <gtest/gtest.h>

#include <functional>

#include "sandbox.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

std::vector<uint8_t> with_nul(const std::string& text) {
  std::vector<uint8_t> bytes = bytes_of(text);
  bytes.push_back(0);
  return bytes;
}

}  // namespace

TEST(FailureBox, EachFailureIsShownInASetupErrorBoxAndTheRunEndsCleanlyOnceItIsDismissed) {
  struct Case {
    const char* what;
    std::function<fs::path(Sandbox&)> installer;
    bool needs_continue;  // the failure comes after the read-me dialog
    const char* text;
    size_t reboots;  // a failed launch ends in a restart request
    std::function<void(const TmuxPane&, const ScreenText&)> dismiss;
  };
  const Case cases[] = {
      {"no TITLE resource",
       [](Sandbox& box) {
         return box.bind({{"FILEINFO", file_info({{"A.TXT", 0, 4, 0}})}, {"FILEDATA", bytes_of("data")}});
       },
       false, kMissingPayload, 0, [](const TmuxPane& p, const ScreenText&) { p.keys({"Enter"}); }},
      {"a table of no entries",
       [](Sandbox& box) {
         return box.bind({{"FILEINFO", file_info({})}, {"FILEDATA", {}}, {"TITLE", with_nul("Empty")}});
       },
       false, kExtractionFailed, 0, [](const TmuxPane& p, const ScreenText& s) { click_button(p, s, "OK"); }},
      {"no setup entry",
       // Payloads the packer refuses, as an installer made otherwise carries them.
       [](Sandbox& box) {
         return box.build(quorin::test::InstallerBuilder()
                              .title("Quorin E2E Setup")
                              .add_expanded("README.TXT", "text", payload::kFlagReadme));
       },
       true, kNoSetupEntry, 1, [](const TmuxPane& p, const ScreenText&) { p.keys({"Escape"}); }},
      {"a setup entry that is no program",
       [](Sandbox& box) {
         return box.build(quorin::test::InstallerBuilder()
                              .title("Quorin E2E Setup")
                              .add_expanded("SETUP.EXE", "not a program\n", payload::kFlagSetup));
       },
       true, kLaunchFailed, 1, [](const TmuxPane& p, const ScreenText&) { p.keys({"Space"}); }},
  };
  for (const Case& c : cases) {
    Sandbox box;
    TmuxPane& pane = box.run(c.installer(box));
    if (c.needs_continue) {
      wait_for_dialog(pane);
      pane.keys({"Enter"});
    }
    ScreenText screen = wait_for_box(pane, c.text);
    EXPECT_EQ(message_box_text(screen), "(X) " + std::string(c.text) + " < OK >") << c.what;
    EXPECT_FALSE(readme_box_lines(screen)) << c.what << ": the read-me dialog is still shown";
    // The error sign is red.
    EXPECT_NE(pane.capture_attrs().find("31m(X)"), std::string::npos) << c.what;
    c.dismiss(pane, screen);
    expect_ended_cleanly(box, c.what);
    EXPECT_EQ(box.bus().reboots().size(), c.reboots) << c.what;
    for (const auto& reboot : box.bus().reboots()) EXPECT_FALSE(reboot.folder_exists) << c.what;
  }
}
