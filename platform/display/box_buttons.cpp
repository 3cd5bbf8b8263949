/*
 * One switch maps a message box's type to its buttons, and the membership test and the refusing
 * answer both read that table rather than keep their own.
 */
#include "display/box_buttons.h"

#include "win32.h"

namespace platform::display {

std::vector<BoxButton> box_buttons(uint32_t box_type) {
  // The mask drops the icon and default-button bits, so MB_YESNO | MB_ICONQUESTION (0x24) still
  // matches as 4.
  switch (box_type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};  // MB_OK, and types this platform does not offer
  }
}

bool box_has_button(uint32_t box_type, int id) {
  for (const BoxButton& b : box_buttons(box_type)) {
    if (b.id == id) return true;
  }
  return false;
}

int refusing_answer(uint32_t box_type) {
  // Cancel is tried before No because MB_YESNOCANCEL has both; MB_ABORTRETRYIGNORE has neither and
  // falls through to Abort.
  if (box_has_button(box_type, IDCANCEL)) return IDCANCEL;
  if (box_has_button(box_type, IDNO)) return IDNO;
  if (box_has_button(box_type, IDABORT)) return IDABORT;
  return IDOK;
}

}  // namespace platform::display
