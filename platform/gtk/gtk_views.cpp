// Dialogs and message boxes as native GTK windows. A dialog is a window whose
// controls sit where the template puts them, converted from dialog units
// through the base units of the font it is drawn in (as Windows converts
// them); a message box is GTK's own message dialog with the box's icon and
// buttons. Keys and clicks are not acted on here: they go to the dialog
// manager as Input, and update() shows the focus, default button and
// selection it decided.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

#include "gtk_views.h"
#include "text/windows1252.h"

namespace platform::gtk {
namespace {

using display::ControlKind;
using display::ControlView;
using display::DialogView;
using display::Input;
using display::InputKind;

// A control's text as GTK shows it: UTF-8, with its '&' mark as GTK's '_'
// ("&&" stands for a plain '&', and a '_' of the text stays one).
std::string mnemonic_label(const std::string& ansi) {
  std::string marked;
  for (size_t i = 0; i < ansi.size(); ++i) {
    char c = ansi[i];
    if (c == '&' && i + 1 < ansi.size()) {
      if (ansi[i + 1] == '&') {
        marked += '&';
        ++i;
      } else {
        marked += '_';
      }
      continue;
    }
    if (c == '_') marked += '_';  // GTK's own mark, doubled to stay a plain '_'
    marked += c;
  }
  return text::windows1252_to_utf8(marked);
}

// Pango's word-and-character wrapping takes time quadratic in the length of
// a run it cannot break at a word (64,000 bytes without a blank: 8 seconds
// here, several times that on a slow machine, before the window appears).
// Such a run breaks between characters either way, so its paragraph wraps
// by characters, which is linear; paragraphs of ordinary words keep word
// wrapping. The offsets are of characters, one per byte of the code page.
constexpr size_t kLongestWordWrapped = 512;

std::vector<std::pair<int, int>> paragraphs_with_long_runs(const std::string& ansi) {
  std::vector<std::pair<int, int>> found;
  size_t start = 0;
  while (start < ansi.size()) {
    size_t end = ansi.find('\n', start);
    end = end == std::string::npos ? ansi.size() : end + 1;
    size_t run = 0, longest = 0;
    for (size_t i = start; i < end; ++i) {
      unsigned char c = ansi[i];
      run = (c == ' ' || c == '\t' || c == '\r' || c == '\n') ? 0 : run + 1;
      longest = std::max(longest, run);
    }
    if (longest > kLongestWordWrapped) found.emplace_back(static_cast<int>(start), static_cast<int>(end));
    start = end;
  }
  return found;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* target = static_cast<SignalTarget*>(data);
  guint mods = event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
  auto report = [&](Input input) {
    target->sink->report(target->serial, input);
    return TRUE;
  };
  bool plain = (mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) == 0;
  switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
      if (plain) return report({(mods & GDK_SHIFT_MASK) ? InputKind::PrevControl : InputKind::NextControl, 0});
      return TRUE;
    case GDK_KEY_ISO_Left_Tab: return plain ? report({InputKind::PrevControl, 0}) : TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return plain ? report({InputKind::Enter, 0}) : TRUE;
    case GDK_KEY_Escape: return report({InputKind::Cancel, 0});
    case GDK_KEY_space:
    case GDK_KEY_KP_Space: return plain ? report({InputKind::Space, 0}) : TRUE;
    default: break;
  }
  if ((mods & GDK_MOD1_MASK) && !(mods & GDK_CONTROL_MASK)) {
    guint32 ch = target->view->library().gdk_keyval_to_unicode(event->keyval);
    if (ch < 0x80 && std::isalnum((int)ch)) {
      Input input{InputKind::Mnemonic, 0};
      input.letter = (char)std::tolower((int)ch);
      return report(input);
    }
    return FALSE;  // Alt with other keys is the desktop's (Alt+F4 and the like)
  }
  // What is left moves within the text box (arrows, pages, Ctrl+A, Ctrl+C);
  // anywhere else GTK would move the focus behind the dialog manager's back.
  return target->view->focus_in_text() ? FALSE : TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* target = static_cast<SignalTarget*>(data);
  target->sink->report(target->serial, {InputKind::Cancel, 0});
  return TRUE;  // the dialog manager decides whether it closes
}

void on_clicked(GtkButton*, gpointer data) {
  auto* target = static_cast<SignalTarget*>(data);
  target->sink->report(target->serial, {InputKind::Click, target->control_id});
}

gboolean on_text_press(GtkWidget*, GdkEventButton*, gpointer data) {
  auto* target = static_cast<SignalTarget*>(data);
  target->sink->report(target->serial, {InputKind::Click, target->control_id});
  return FALSE;  // GTK still places the caret and starts a selection
}

const char* icon_name_for(uint32_t box_type, const char** accessible_name, GtkMessageType* type) {
  switch (box_type & MB_ICONMASK) {
    case MB_ICONERROR:
      *accessible_name = "Error";
      *type = GTK_MESSAGE_ERROR;
      return "dialog-error";
    case MB_ICONQUESTION:
      *accessible_name = "Question";
      *type = GTK_MESSAGE_QUESTION;
      return "dialog-question";
    case MB_ICONWARNING:
      *accessible_name = "Warning";
      *type = GTK_MESSAGE_WARNING;
      return "dialog-warning";
    case MB_ICONINFORMATION:
      *accessible_name = "Information";
      *type = GTK_MESSAGE_INFO;
      return "dialog-information";
    default: *type = GTK_MESSAGE_OTHER; return nullptr;
  }
}

}  // namespace

NativeView::NativeView(const Library& gtk, Sink& sink, const DialogView& view, GtkWindow* below, GdkPixbuf* icon)
    : m_gtk(gtk), m_sink(sink), m_view(view) {
  if (view.kind == display::ViewKind::MessageBox) {
    build_box(view, below);
  } else {
    build_dialog(view);
    // Who signed the installer, as the title bar's second line: a header
    // bar of our own, only then (an unsigned installer's window is as before).
    if (!view.subtitle.empty()) {
      m_header = m_gtk.gtk_header_bar_new();
      m_gtk.gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(m_header), TRUE);
      m_gtk.gtk_header_bar_set_subtitle(GTK_HEADER_BAR(m_header), view.subtitle.c_str());
      m_gtk.gtk_window_set_titlebar(m_window, m_header);
    }
  }
  set_caption(view.caption);
  if (icon) m_gtk.gtk_window_set_icon(m_window, icon);
  m_gtk.gtk_window_set_resizable(m_window, FALSE);
  m_gtk.gtk_window_set_modal(m_window, TRUE);
  connect_window();
  m_gtk.gtk_widget_show_all(GTK_WIDGET(m_window));
  for (size_t i = 0; i < m_controls.size(); ++i) apply_control(m_controls[i], view.controls[i], true);
  m_gtk.gtk_window_present(m_window);
}

NativeView::~NativeView() {
  // The children go with the window; no handler runs after this.
  if (m_window) m_gtk.gtk_widget_destroy(GTK_WIDGET(m_window));
}

// The title bar's text is also what assistive technology names the window
// (a message dialog would otherwise be named for its message type).
void NativeView::set_caption(const std::string& caption) {
  std::string text = text::windows1252_to_utf8(caption);
  m_gtk.gtk_window_set_title(m_window, text.c_str());
  if (m_header) m_gtk.gtk_header_bar_set_title(GTK_HEADER_BAR(m_header), text.c_str());
  m_gtk.atk_object_set_name(m_gtk.gtk_widget_get_accessible(GTK_WIDGET(m_window)), text.c_str());
}

void NativeView::connect_window() {
  m_window_target = std::make_unique<SignalTarget>(SignalTarget{&m_sink, this, m_view.serial, 0});
  m_gtk.g_signal_connect_data(m_window, "key-press-event", G_CALLBACK(on_key), m_window_target.get(), nullptr,
                              (GConnectFlags)0);
  m_gtk.g_signal_connect_data(m_window, "delete-event", G_CALLBACK(on_delete), m_window_target.get(), nullptr,
                              (GConnectFlags)0);
}

void NativeView::build_dialog(const DialogView& view) {
  m_window = GTK_WINDOW(m_gtk.gtk_window_new(GTK_WINDOW_TOPLEVEL));
  m_gtk.gtk_window_set_type_hint(m_window, GDK_WINDOW_TYPE_HINT_DIALOG);
  m_gtk.atk_object_set_role(m_gtk.gtk_widget_get_accessible(GTK_WIDGET(m_window)), ATK_ROLE_DIALOG);

  // The dialog font's base units, measured as Windows does: the average
  // width of the 52 letters, rounded, and the height of a line. The
  // desktop's interface font stands for the template's.
  PangoLayout* layout = m_gtk.gtk_widget_create_pango_layout(GTK_WIDGET(m_window),
                                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int width = 0, height = 0;
  m_gtk.pango_layout_get_pixel_size(layout, &width, &height);
  m_gtk.g_object_unref(layout);
  if (width > 0 && height > 0) {
    m_base_x = (width / 26 + 1) / 2;
    m_base_y = height;
  }

  GtkWidget* fixed = m_gtk.gtk_fixed_new();
  m_gtk.gtk_widget_set_size_request(fixed, view.cx * m_base_x / 4, view.cy * m_base_y / 8);
  m_gtk.gtk_container_add(GTK_CONTAINER(m_window), fixed);

  for (const ControlView& control : view.controls) {
    NativeControl native;
    native.target = std::make_unique<SignalTarget>(SignalTarget{&m_sink, this, view.serial, control.id});
    int x = control.x * m_base_x / 4, y = control.y * m_base_y / 8;
    int w = std::max(1, control.cx * m_base_x / 4), h = std::max(1, control.cy * m_base_y / 8);
    switch (control.kind) {
      case ControlKind::Static: {
        GtkWidget* label = m_gtk.gtk_label_new(nullptr);
        m_gtk.gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        m_gtk.gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
        // It wraps at the template's width: GTK would otherwise ask for the
        // whole text on one line, or size its height for one character a line.
        // An average character is twice the horizontal base unit.
        int chars = std::max(1, w / std::max(1, 2 * m_base_x));
        m_gtk.gtk_label_set_width_chars(GTK_LABEL(label), chars);
        m_gtk.gtk_label_set_max_width_chars(GTK_LABEL(label), chars);
        const uint32_t type = control.style & SS_TYPEMASK;
        m_gtk.gtk_label_set_xalign(GTK_LABEL(label), type == SS_CENTER ? 0.5f : type == SS_RIGHT ? 1.0f : 0.0f);
        m_gtk.gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
        native.widget = native.frame = label;
        break;
      }
      case ControlKind::Button: {
        GtkWidget* button = m_gtk.gtk_button_new();
        m_gtk.gtk_button_set_use_underline(GTK_BUTTON(button), TRUE);
        m_gtk.gtk_widget_set_can_default(button, TRUE);
        m_gtk.g_signal_connect_data(button, "clicked", G_CALLBACK(on_clicked), native.target.get(), nullptr,
                                    (GConnectFlags)0);
        native.widget = native.frame = button;
        break;
      }
      case ControlKind::Edit: {
        GtkWidget* scrolled = m_gtk.gtk_scrolled_window_new(nullptr, nullptr);
        m_gtk.gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                             (control.style & WS_VSCROLL) ? GTK_POLICY_ALWAYS : GTK_POLICY_AUTOMATIC);
        if (control.style & WS_BORDER)
          m_gtk.gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
        GtkWidget* text = m_gtk.gtk_text_view_new();
        m_gtk.gtk_text_view_set_editable(GTK_TEXT_VIEW(text), (control.style & ES_READONLY) ? FALSE : TRUE);
        m_gtk.gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text),
                                          (control.style & ES_MULTILINE) ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
        m_gtk.gtk_text_view_set_left_margin(GTK_TEXT_VIEW(text), 2);
        m_gtk.gtk_text_view_set_right_margin(GTK_TEXT_VIEW(text), 2);
        m_gtk.g_signal_connect_data(text, "button-press-event", G_CALLBACK(on_text_press), native.target.get(), nullptr,
                                    (GConnectFlags)0);
        m_gtk.gtk_container_add(GTK_CONTAINER(scrolled), text);
        native.widget = text;
        native.frame = scrolled;
        break;
      }
    }
    m_gtk.gtk_widget_set_size_request(native.frame, w, h);
    m_gtk.gtk_fixed_put(GTK_FIXED(fixed), native.frame, x, y);
    m_controls.push_back(std::move(native));
  }

  if (view.centred) {
    m_gtk.gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
  } else {
    // Honoured where the desktop lets a program place its windows (X11);
    // Wayland leaves placement to the compositor and ignores it.
    m_gtk.gtk_window_move(m_window, view.x, view.y);
  }
}

void NativeView::build_box(const DialogView& view, GtkWindow* below) {
  std::string text;
  for (const ControlView& control : view.controls) {
    if (control.kind == ControlKind::Static) text = control.text;
  }
  const char* accessible_name = nullptr;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  const char* icon_name = icon_name_for(view.box_type, &accessible_name, &type);
  m_window = GTK_WINDOW(m_gtk.gtk_message_dialog_new(below, (GtkDialogFlags)0, type, GTK_BUTTONS_NONE, "%s",
                                                     text::windows1252_to_utf8(text).c_str()));
  if (icon_name) {
    // GTK 3 shows no icon for the message type by itself; the box's icon is
    // part of what it says.
    GtkWidget* image = m_gtk.gtk_image_new_from_icon_name(icon_name, GTK_ICON_SIZE_DIALOG);
    m_gtk.atk_object_set_name(m_gtk.gtk_widget_get_accessible(image), accessible_name);
    m_gtk.gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(m_window), image);
  }
  m_gtk.gtk_window_set_position(m_window, below ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);

  for (const ControlView& control : view.controls) {
    NativeControl native;
    native.target = std::make_unique<SignalTarget>(SignalTarget{&m_sink, this, view.serial, control.id});
    if (control.kind == ControlKind::Button) {
      GtkWidget* button =
          m_gtk.gtk_dialog_add_button(GTK_DIALOG(m_window), mnemonic_label(control.text).c_str(), control.id);
      m_gtk.gtk_widget_set_can_default(button, TRUE);
      m_gtk.g_signal_connect_data(button, "clicked", G_CALLBACK(on_clicked), native.target.get(), nullptr,
                                  (GConnectFlags)0);
      native.widget = native.frame = button;
    }
    // The text is the dialog's own label, set above.
    m_controls.push_back(std::move(native));
  }
}

bool NativeView::focus_in_text() const {
  for (const NativeControl& native : m_controls) {
    if (native.shown.kind == ControlKind::Edit && native.shown.focused) return true;
  }
  return false;
}

void NativeView::update(const DialogView& view) {
  if (view.caption != m_view.caption) set_caption(view.caption);
  if (!view.centred && (view.x != m_view.x || view.y != m_view.y)) m_gtk.gtk_window_move(m_window, view.x, view.y);
  // Controls are made with the dialog and never added later; a view that
  // differs in count is shown as far as it matches.
  size_t count = std::min(m_controls.size(), view.controls.size());
  for (size_t i = 0; i < count; ++i) apply_control(m_controls[i], view.controls[i], false);
  m_view = view;
}

void NativeView::apply_control(NativeControl& native, const ControlView& control, bool first) {
  ControlView& shown = native.shown;
  if (!native.widget) {
    shown = control;
    return;
  }
  bool text_changed = first || control.text != shown.text;
  switch (control.kind) {
    case ControlKind::Static:
      if (text_changed)
        m_gtk.gtk_label_set_text_with_mnemonic(GTK_LABEL(native.widget), mnemonic_label(control.text).c_str());
      break;
    case ControlKind::Button:
      if (text_changed && m_view.kind == display::ViewKind::Dialog) {
        m_gtk.gtk_button_set_label(GTK_BUTTON(native.widget), mnemonic_label(control.text).c_str());
      }
      break;
    case ControlKind::Edit: {
      GtkTextBuffer* buffer = m_gtk.gtk_text_view_get_buffer(GTK_TEXT_VIEW(native.widget));
      if (text_changed) {
        m_gtk.gtk_text_buffer_set_text(buffer, text::windows1252_to_utf8(control.text).c_str(), -1);
        if (control.style & ES_MULTILINE) wrap_long_runs_by_characters(buffer, control.text);
      }
      if ((first || control.font != shown.font) && control.font_request)
        apply_font(native.widget, *control.font_request);
      // Each byte of the code page is one character of the buffer, so the
      // byte range is the character range.
      if (text_changed || control.sel_start != shown.sel_start || control.sel_end != shown.sel_end) {
        int length = m_gtk.gtk_text_buffer_get_char_count(buffer);
        int from = std::clamp(control.sel_start, 0, length), to = std::clamp(control.sel_end, 0, length);
        GtkTextIter a, b;
        m_gtk.gtk_text_buffer_get_iter_at_offset(buffer, &a, from);
        m_gtk.gtk_text_buffer_get_iter_at_offset(buffer, &b, to);
        m_gtk.gtk_text_buffer_select_range(buffer, &b, &a);
      }
      break;
    }
  }
  if (control.kind == ControlKind::Button && control.is_default && (first || !shown.is_default)) {
    m_gtk.gtk_window_set_default(m_window, native.widget);
  }
  if (control.focused && (first || !shown.focused)) m_gtk.gtk_widget_grab_focus(native.widget);
  shown = control;
}

void NativeView::wrap_long_runs_by_characters(GtkTextBuffer* buffer, const std::string& ansi) {
  std::vector<std::pair<int, int>> paragraphs = paragraphs_with_long_runs(ansi);
  if (paragraphs.empty()) return;
  GtkTextTagTable* tags = m_gtk.gtk_text_buffer_get_tag_table(buffer);
  GtkTextTag* tag = m_gtk.gtk_text_tag_table_lookup(tags, "quorin-char-wrap");
  if (!tag) tag = m_gtk.gtk_text_buffer_create_tag(buffer, "quorin-char-wrap", "wrap-mode", GTK_WRAP_CHAR, nullptr);
  for (auto [from, to] : paragraphs) {
    GtkTextIter a, b;
    m_gtk.gtk_text_buffer_get_iter_at_offset(buffer, &a, from);
    m_gtk.gtk_text_buffer_get_iter_at_offset(buffer, &b, to);
    m_gtk.gtk_text_buffer_apply_tag(buffer, tag, &a, &b);
  }
}

namespace {

// A font as a style sheet for one widget, written into `css`. The family is
// quoted, with quotes and backslashes escaped and control characters (which
// no face name holds) left out; a face name has at most 31 bytes. LOGFONT's
// weight (1 to 1000) becomes the nearest CSS one; a part not asked for
// prints nothing ("%.0d" writes no digit for 0).
void font_css(char (&css)[160], const std::string& family, int weight, bool italic, int em_px) {
  char face[64];
  size_t n = 0;
  for (char c : family) {
    if ((unsigned char)c < 0x20 || c == 0x7F) continue;
    if (n + 3 > sizeof face) break;
    if (c == '"' || c == '\\') face[n++] = '\\';
    face[n++] = c;
  }
  face[n] = '\0';
  std::snprintf(css, sizeof css, "* { font-family: \"%s\";%s%.0d%s%s%.0d%s }", face, weight > 0 ? " font-weight: " : "",
                weight > 0 ? std::clamp((weight + 50) / 100 * 100, 100, 900) : 0, weight > 0 ? ";" : "",
                italic ? " font-style: italic;" : "", em_px > 0 ? em_px : 0, em_px > 0 ? "px;" : "");
}

}  // namespace

// The font a program gave a control (WM_SETFONT) as the desktop's nearest:
// a fixed-pitch or modern request becomes the desktop's monospace face; the
// height is LOGFONT's (negative: the em in pixels; positive: the cell, of
// which the em is the share the face gives it).
void NativeView::apply_font(GtkWidget* widget, const ControlView::FontRequest& font) {
  const ControlView::FontRequest* info = &font;
  PangoFontDescription* desc = m_gtk.pango_font_description_new();
  bool fixed = (info->pitch_and_family & 0x3) == FIXED_PITCH || (info->pitch_and_family & 0xF0) == FF_MODERN;
  std::string family = fixed ? "Monospace" : info->face.empty() ? "Sans" : info->face;
  m_gtk.pango_font_description_set_family(desc, family.c_str());
  if (info->weight > 0) m_gtk.pango_font_description_set_weight(desc, (PangoWeight)std::clamp(info->weight, 100, 1000));
  if (info->italic) m_gtk.pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
  int em = info->height < 0 ? -info->height : info->height;
  if (info->height > 0) {
    // The cell's height: the face at that em, measured.
    m_gtk.pango_font_description_set_absolute_size(desc, (double)em * PANGO_SCALE);
    PangoLayout* layout = m_gtk.gtk_widget_create_pango_layout(widget, "X");
    m_gtk.pango_layout_set_font_description(layout, desc);
    int w = 0, h = 0;
    m_gtk.pango_layout_get_pixel_size(layout, &w, &h);
    m_gtk.g_object_unref(layout);
    if (h > 0) em = std::max(1, em * em / h);
  }
  m_gtk.pango_font_description_free(desc);

  // Given to the widget through a style provider of its own: CSS is how
  // GTK 3 takes a widget's font.
  char css[160];
  font_css(css, family, info->weight, info->italic, info->height != 0 ? em : 0);
  GtkCssProvider* provider = m_gtk.gtk_css_provider_new();
  if (m_gtk.gtk_css_provider_load_from_data(provider, css, -1, nullptr)) {
    m_gtk.gtk_style_context_add_provider(m_gtk.gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                         GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  m_gtk.g_object_unref(provider);
}

}  // namespace platform::gtk
