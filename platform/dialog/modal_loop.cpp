// The modal loop of dialogs and message boxes: a nested message loop that
// ends through EndDialog. While it runs it dispatches every message of the
// thread (the caller's other windows keep working), reads the user's
// commands for the top view and turns a termination signal into the close
// box. A pending quit request is left in the queue for the caller's loop.
#include "kernel/event_wait.h"
#include "kernel/termination.h"
#include "dialog_internal.h"

namespace platform::dialog {
namespace {

// The backend's part in the loop's wait: the terminal's input, or a
// toolkit's descriptors and timeout.
class BackendEvents final : public EventSource {
 public:
  explicit BackendEvents(display::Backend& backend) : m_backend(backend) {}
  void prepare(std::vector<pollfd>& fds, int& timeout_ms) override { m_backend.prepare_poll(fds, timeout_ms); }
  void dispatch(const pollfd* fds, size_t count) override { m_backend.after_poll(fds, count); }

 private:
  display::Backend& m_backend;
};

bool loop_finished(HWND dialog) {
  DialogState* state = dialog_state(dialog);
  return state == nullptr || state->ended;
}

void run_loop(HWND dialog) {
  auto queue = current_queue();
  display::Backend& backend = display::current_backend();
  MessageEvents messages(*queue);
  BackendEvents backend_events(backend);
  EventWait wait;
  wait.add(messages);
  wait.watch(termination_fd());
  wait.add(backend_events);
  // A signal is acted on once per loop: a dialog procedure that ignores
  // IDCANCEL must not make the loop spin on a descriptor that stays readable.
  bool termination_handled = false;
  while (!loop_finished(dialog)) {
    if (auto msg = queue->take(MessageFilter{}, true, QuitHandling::Skip)) {
      DispatchMessageA(&*msg);
      continue;
    }
    if (!termination_handled && termination_requested()) {
      termination_handled = true;
      wait.unwatch(termination_fd());
      handle_dialog_termination(dialog);
      continue;
    }
    if (auto input = backend.read_input()) {
      handle_dialog_input(dialog, *input);
      continue;
    }
    wait.wait();
  }
}

}  // namespace

INT_PTR run_modal_dialog(HWND dialog, LPARAM init_param) {
  auto window = find_window(dialog);  // keeps the state alive to the end
  DialogState* state = extra_as<DialogState>(window);
  if (!state) return -1;
  display::Backend& backend = display::current_backend();
  HWND previous_focus = GetFocus();

  HWND first = next_tab_stop(dialog, nullptr, true);
  LRESULT wants_default_focus = SendMessageA(dialog, WM_INITDIALOG, (WPARAM)first, init_param);
  if (wants_default_focus && first && IsWindow(first)) set_dialog_focus(first);

  // EndDialog inside WM_INITDIALOG: the dialog is never shown.
  bool shown = false;
  if (!state->ended && IsWindow(dialog)) {
    window->style |= WS_VISIBLE;
    backend.open(build_view(dialog));
    state->view_open = shown = true;
    run_loop(dialog);
  }
  // A dialog destroyed without EndDialog gives -1, the failure value.
  INT_PTR result = state->ended ? state->result : -1;
  state->view_open = false;  // no redraws while it is torn down
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (shown) {
    backend.ended(state->serial, result);
    backend.close(state->serial);
  }
  if (previous_focus && IsWindow(previous_focus)) SetFocus(previous_focus);
  return result;
}

}  // namespace platform::dialog
