/*
 * Gives the dialog tests one shared dialog procedure that logs what it receives, lets a test's
 * hook answer first and otherwise ends the dialog on Continue or Cancel. The log and the hook are
 * static and outlive a dialog, so they carry over to the next one until reset() clears them.
 */
#include "dialog_fixture.h"

#include "kernel/module.h"

namespace window_test {

std::vector<DialogMessage>& DialogRecorder::log() {
  static std::vector<DialogMessage> messages;
  return messages;
}

std::function<std::optional<INT_PTR>(HWND, UINT, WPARAM, LPARAM)>& DialogRecorder::hook() {
  static std::function<std::optional<INT_PTR>(HWND, UINT, WPARAM, LPARAM)> f;
  return f;
}

void DialogRecorder::reset() {
  log().clear();
  hook() = nullptr;
}

std::vector<int> DialogRecorder::commands() {
  std::vector<int> ids;
  for (const DialogMessage& m : log()) {
    if (m.msg == WM_COMMAND) ids.push_back(LOWORD(m.wparam));
  }
  return ids;
}

int DialogRecorder::count(UINT msg) {
  int n = 0;
  for (const DialogMessage& m : log()) n += m.msg == msg;
  return n;
}

INT_PTR CALLBACK DialogRecorder::proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
  // Logged before the hook runs, so commands() and count() also see messages the hook answers.
  log().push_back(DialogMessage{dialog, msg, wparam, lparam});
  if (hook()) {
    // An optional holding FALSE is still an answer: it returns here and skips the switch.
    if (auto result = hook()(dialog, msg, wparam, lparam)) return *result;
  }
  switch (msg) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDC_TEST_CONTINUE) {
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default: return FALSE;
  }
}

INT_PTR run_test_dialog(int template_id, LPARAM init) {
  return DialogBoxParamA(platform::main_module(), MAKEINTRESOURCEA(template_id), nullptr, DialogRecorder::proc, init);
}

}  // namespace window_test
