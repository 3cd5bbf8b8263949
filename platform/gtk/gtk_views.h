// One open dialog or message box as GTK widgets: built from its DialogView,
// brought up to date from later views, and torn down. Input is not handled
// here: the widgets' signals go to the backend through `Sink`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/backend.h"
#include "gtk_library.h"

namespace platform::gtk {

class NativeView;

// What a signal handler needs to report an event of a view.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void report(uint64_t serial, display::Input input) = 0;
};

// The user data of one widget's signals; lives as long as its NativeView.
struct SignalTarget {
  Sink* sink = nullptr;
  NativeView* view = nullptr;
  uint64_t serial = 0;
  int control_id = 0;
};

struct NativeControl {
  display::ControlView shown;   // what the widget shows now
  GtkWidget* widget = nullptr;  // the label, button or text view
  GtkWidget* frame = nullptr;   // what is placed (the scrolled window of a text view)
  std::unique_ptr<SignalTarget> target;
};

class NativeView {
 public:
  // Builds and shows the window; `below` is the window of the view under it
  // (a box is transient for it), or null.
  NativeView(const Library& gtk, Sink& sink, const display::DialogView& view, GtkWindow* below, GdkPixbuf* icon);
  ~NativeView();
  NativeView(const NativeView&) = delete;
  NativeView& operator=(const NativeView&) = delete;

  void update(const display::DialogView& view);
  GtkWindow* window() const { return m_window; }
  const Library& library() const { return m_gtk; }
  // Whether the dialog manager has the focus in a text box (which then keeps
  // the keys that move within it).
  bool focus_in_text() const;
  uint64_t serial() const { return m_view.serial; }

 private:
  void build_dialog(const display::DialogView& view);
  void build_box(const display::DialogView& view, GtkWindow* below);
  void connect_window();
  void set_caption(const std::string& caption);
  void apply_control(NativeControl& native, const display::ControlView& control, bool first);
  void wrap_long_runs_by_characters(GtkTextBuffer* buffer, const std::string& ansi);
  void apply_font(GtkWidget* widget, const display::ControlView::FontRequest& font);

  const Library& m_gtk;
  Sink& m_sink;
  display::DialogView m_view;
  GtkWindow* m_window = nullptr;
  GtkWidget* m_header = nullptr;  // the header bar of a dialog with a subtitle
  int m_base_x = 8, m_base_y = 16;        // pixels per 4 horizontal and 8 vertical dialog units
  std::vector<NativeControl> m_controls;  // in the view's order
  std::unique_ptr<SignalTarget> m_window_target;
};

// An icon group of a module ("#101" for an integer id) as a pixbuf, or null.
GdkPixbuf* load_icon(const Library& gtk, HINSTANCE module, const std::string& name);

}  // namespace platform::gtk
