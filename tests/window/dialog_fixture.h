// A dialog procedure for the tests: it records what it gets and ends the
// dialog on Continue (IDOK) and Cancel (IDCANCEL), like the installer's.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "test_dialogs.h"
#include "window_test_support.h"

namespace window_test {

struct DialogMessage {
  HWND dialog;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

struct DialogRecorder {
  static std::vector<DialogMessage>& log();
  // Runs first for every message; a value stops the default behaviour below.
  static std::function<std::optional<INT_PTR>(HWND, UINT, WPARAM, LPARAM)>& hook();
  static void reset();

  // The WM_COMMAND ids the procedure received, in order.
  static std::vector<int> commands();
  static int count(UINT msg);

  // Continue ends with IDOK, Cancel with IDCANCEL; other commands and
  // messages return FALSE (the default dialog handling).
  static INT_PTR CALLBACK proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam);
};

// DialogBoxParamA on the test template with the recorder's procedure.
INT_PTR run_test_dialog(int template_id, LPARAM init = 0);

// A window test whose recorder starts and ends empty, skipped when the test
// dialogs could not be compiled.
class DialogFixture : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    DialogRecorder::reset();
    ASSERT_TRUE(use_test_dialogs());
  }
  void TearDown() override {
    DialogRecorder::reset();
    WindowTest::TearDown();
  }
};

}  // namespace window_test
