// GTK 3, GDK, Pango, ATK and GLib as the desktop backend uses them: resolved
// at run time from libgtk-3.so.0 (whose own dependencies bring the others),
// never linked, so that a program starts on a machine without GTK. The
// headers give every entry its exact type; nothing here calls GTK directly.
#pragma once

#include <gtk/gtk.h>

namespace platform::gtk {

// clang-format off
#define QUORIN_GTK_ENTRIES(X)                                                                               \
  X(gtk_disable_setlocale) X(gtk_init_check) X(gtk_window_new) X(gtk_window_set_title) X(gtk_window_set_icon) \
  X(gtk_window_move) X(gtk_window_set_resizable) X(gtk_window_set_transient_for) X(gtk_window_set_modal)       \
  X(gtk_window_set_position) X(gtk_window_set_type_hint) X(gtk_window_set_default) X(gtk_window_present)       \
  X(gtk_container_add) X(gtk_container_set_border_width) X(gtk_fixed_new) X(gtk_fixed_put)                     \
  X(gtk_widget_set_size_request) X(gtk_widget_show_all) X(gtk_widget_destroy) X(gtk_widget_grab_focus)         \
  X(gtk_widget_set_can_default) X(gtk_widget_set_can_focus) X(gtk_widget_get_accessible)                       \
  X(gtk_widget_create_pango_layout) X(gtk_widget_get_style_context) X(gtk_widget_get_scale_factor)          \
  X(gtk_label_new) X(gtk_label_set_line_wrap) X(gtk_label_set_line_wrap_mode) X(gtk_label_set_xalign)         \
  X(gtk_label_set_yalign) X(gtk_label_set_text_with_mnemonic) X(gtk_label_set_max_width_chars) X(gtk_label_set_width_chars)                \
  X(gtk_button_new) X(gtk_button_set_label) X(gtk_button_set_use_underline) X(gtk_scrolled_window_new)         \
  X(gtk_scrolled_window_set_policy) X(gtk_scrolled_window_set_shadow_type) X(gtk_text_view_new)              \
  X(gtk_text_view_get_buffer) X(gtk_text_view_set_editable) X(gtk_text_view_set_wrap_mode)                    \
  X(gtk_text_view_set_cursor_visible) X(gtk_text_view_set_left_margin) X(gtk_text_view_set_right_margin)      \
  X(gtk_text_buffer_set_text) X(gtk_text_buffer_get_iter_at_offset) X(gtk_text_buffer_select_range)           \
  X(gtk_text_buffer_get_char_count) X(gtk_text_buffer_get_tag_table) X(gtk_text_tag_table_lookup)          \
  X(gtk_text_buffer_create_tag) X(gtk_text_buffer_apply_tag) X(gtk_message_dialog_new) X(gtk_message_dialog_set_image)                 \
  X(gtk_css_provider_new) X(gtk_css_provider_load_from_data) X(gtk_style_context_add_provider)             \
  X(gtk_dialog_add_button) X(gtk_image_new_from_icon_name) X(gdk_display_get_default) X(gdk_display_flush)     \
  X(gdk_display_get_name) X(gdk_pixbuf_loader_new_with_type) X(gdk_pixbuf_loader_write)                       \
  X(gdk_pixbuf_loader_close) X(gdk_pixbuf_loader_get_pixbuf) X(gdk_keyval_to_unicode)                         \
  X(pango_layout_get_pixel_size) X(pango_font_description_new) X(pango_font_description_free)                 \
  X(pango_font_description_set_family) X(pango_font_description_set_absolute_size)                            \
  X(pango_font_description_set_weight) X(pango_font_description_set_style) X(pango_layout_set_font_description) \
  X(atk_object_set_role) X(atk_object_set_name) X(g_main_context_default) X(g_main_context_acquire)             \
  X(g_main_context_prepare) X(g_main_context_query) X(g_main_context_check) X(g_main_context_dispatch)          \
  X(g_main_context_iteration) X(g_set_prgname) X(g_signal_connect_data) X(g_object_unref)                    \
  X(gtk_header_bar_new) X(gtk_header_bar_set_title) X(gtk_header_bar_set_subtitle)                            \
  X(gtk_header_bar_set_show_close_button) X(gtk_window_set_titlebar)
// clang-format on

struct Library {
#define QUORIN_GTK_SLOT(name) decltype(&::name) name = nullptr;
  QUORIN_GTK_ENTRIES(QUORIN_GTK_SLOT)
#undef QUORIN_GTK_SLOT
};

// GTK with every entry resolved, loaded on first use and kept for the
// process's life; nullptr when libgtk-3.so.0 is missing or lacks an entry.
// Nothing is initialised here (see open_display).
const Library* library();

// The descriptor of the default display's connection to its server (X11 or
// Wayland), or -1 when GDK does not tell it. GDK ends the process, with
// nothing cleaned up, at the first call that finds the connection gone;
// watching this descriptor lets the backend stop calling GTK first.
int display_connection_fd(const Library& gtk);

// gtk_init_check once: true when GTK opened the display named by
// WAYLAND_DISPLAY or DISPLAY. Leaves the process's locale as it is.
bool open_display();

}  // namespace platform::gtk
