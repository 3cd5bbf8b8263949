// The buttons of a message box by its MB_* type: what the dialog manager lays
// out and what a backend that cannot show a box answers in its place.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::display {

struct BoxButton {
  int id;            // IDOK, IDCANCEL, ...
  const char* text;  // its label, "OK", "Cancel", ...
};

// Left to right; MB_OK for types this platform does not offer.
std::vector<BoxButton> box_buttons(uint32_t box_type);
bool box_has_button(uint32_t box_type, int id);

// The answer of a message box of this type that nobody answered: Cancel when
// it has one, else No, Abort or OK (the only button of MB_OK).
int refusing_answer(uint32_t box_type);

}  // namespace platform::display
