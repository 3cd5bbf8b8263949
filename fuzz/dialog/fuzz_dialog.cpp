// libFuzzer target for dialog templates: the parser, then the dialog built from
// what it accepts (windows, controls, font, the view a backend is shown, the Tab
// order), then torn down again.
//
// Invariants checked on every input, beyond "no crash, no read outside":
// - bytes after a template change nothing: the parse of the input with four
//   more bytes is the parse of the input (the parser reads a prefix);
// - a dialog built from the template has one control per item, in order, and
//   its view shows them all;
// - destroying the dialog leaves no window behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "private_dir.h"
#include "thread_queue.h"
#include "win32.h"
#include "dialog/dialog_internal.h"

using namespace platform::dialog;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "dialog fuzz: %s\n", what);
    std::abort();
  }
}

bool same_name(const TemplateName& a, const TemplateName& b) {
  return a.is_ordinal == b.is_ordinal && a.ordinal == b.ordinal && a.text == b.text;
}

bool same_template(const DialogTemplate& a, const DialogTemplate& b) {
  if (a.extended != b.extended || a.style != b.style || a.ex_style != b.ex_style || a.help_id != b.help_id ||
      a.x != b.x || a.y != b.y || a.cx != b.cx || a.cy != b.cy || !same_name(a.menu, b.menu) ||
      !same_name(a.window_class, b.window_class) || a.title != b.title || a.has_font != b.has_font ||
      a.point_size != b.point_size || a.weight != b.weight || a.italic != b.italic || a.charset != b.charset ||
      a.face != b.face || a.items.size() != b.items.size())
    return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    const DialogItemTemplate& x = a.items[i];
    const DialogItemTemplate& y = b.items[i];
    if (x.style != y.style || x.ex_style != y.ex_style || x.help_id != y.help_id || x.x != y.x || x.y != y.y ||
        x.cx != y.cx || x.cy != y.cy || x.id != y.id || !same_name(x.window_class, y.window_class) ||
        !same_name(x.title, y.title) || x.creation_data != y.creation_data)
      return false;
  }
  return true;
}

}  // namespace

// A dialog is a top-level window, which the layer registers for other processes
// to find: the registry goes to a private folder, and one window kept for the
// whole run keeps this process's socket bound, rather than bound and removed
// again for every input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz_support::make_private_dir("dialog");
  setenv("TMPDIR", dir.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  check(CreateWindowExA(0, "Static", "keeps the socket", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                        GetModuleHandleA(nullptr), nullptr) != nullptr,
        "the window kept for the run");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  std::optional<DialogTemplate> tmpl = parse_dialog_template({data, size}, &why);
  check(tmpl.has_value() == why.empty(), "a refusal without a reason, or a reason with a template");

  std::vector<uint8_t> longer(data, data + size);
  longer.insert(longer.end(), 4, 0xA5);
  std::optional<DialogTemplate> again = parse_dialog_template(longer, nullptr);
  if (tmpl) check(again && same_template(*tmpl, *again), "bytes after the template changed its parse");
  if (!tmpl) return 0;

  const size_t windows_before = all_windows().size();
  HWND dialog =
      create_dialog(*tmpl, GetModuleHandleA(nullptr), nullptr, nullptr, platform::display::ViewKind::Dialog, 0);
  if (dialog) {
    auto window = find_window(dialog);
    check(window != nullptr, "create_dialog gave a handle without a window");
    check(window->children.size() == tmpl->items.size(), "a control missing from the dialog");
    for (size_t i = 0; i < tmpl->items.size(); ++i) {
      auto control = find_window(window->children[i]);
      check(control && control->id == tmpl->items[i].id, "controls out of template order");
    }
    platform::display::DialogView view = build_view(dialog);
    check(view.controls.size() == tmpl->items.size(), "the view lacks a control");
    // Tab round the dialog both ways; each walk ends where it started.
    for (bool forward : {true, false}) {
      HWND first = next_tab_stop(dialog, nullptr, forward);
      HWND at = first;
      bool round = first == nullptr;
      for (size_t step = 0; !round && step < tmpl->items.size(); ++step) {
        at = next_tab_stop(dialog, at, forward);
        round = at == first;
      }
      check(round, "the Tab order does not come round");
    }
    HWND enter = enter_button(dialog);
    check(enter == nullptr || find_window(enter)->parent == dialog, "Enter presses a button of another window");
    DestroyWindow(dialog);
  }
  fuzz_support::drain_queue();
  check(all_windows().size() == windows_before, "a window outlived its dialog");
  return 0;
}
