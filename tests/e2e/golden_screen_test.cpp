// Two screens compared whole with what tmux shows: the demo's read-me dialog
// and a failure box, both on the smallest terminal the dialog must fit.
// QUORIN_UPDATE_GOLDEN=1 rewrites a golden file from the pane instead
// (review the difference before keeping it).
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>

#include "golden.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// Waits for the pane to show the golden screen `name`; in update mode, for
// the screen to hold still, and writes it.
void expect_golden_screen(const TmuxPane& pane, const std::string& name) {
  const fs::path path = fs::path(E2E_GOLDEN_DIR) / name;
  if (quorin::test::updating_golden()) {
    std::string before = pane.capture(), now;
    ASSERT_TRUE(wait_until([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      now = pane.capture();
      return std::exchange(before, now) == now;
    }));
    quorin::test::expect_golden(path, now);
    return;
  }
  const std::optional<std::string> golden = quorin::test::read_golden(path);
  ASSERT_TRUE(golden) << "missing golden " << path;
  std::string last;
  pane.wait_for_screen([&](const std::string& s) { return s == *golden; }, &last);
  quorin::test::expect_golden(path, last);
}

}  // namespace

TEST(GoldenScreen, DemoReadmeDialogAt80x24) {
  Sandbox box;
  TmuxPane& pane = box.run(demo_installer(), 80, 24);
  wait_for_dialog(pane);
  expect_golden_screen(pane, "demo_readme_80x24.txt");
  pane.keys({"Escape"});
  expect_ended_cleanly(box);
}

TEST(GoldenScreen, ExtractionFailureBoxAt80x24) {
  Sandbox box;
  std::vector<uint8_t> title = bytes_of("Quorin E2E Setup");
  title.push_back(0);
  TmuxPane& pane = box.run(box.bind({{"FILEINFO", file_info({})}, {"FILEDATA", {}}, {"TITLE", title}}), 80, 24);
  wait_for_box(pane, kExtractionFailed);
  expect_golden_screen(pane, "extraction_failure_box_80x24.txt");
  pane.keys({"Enter"});
  expect_ended_cleanly(box);
}
