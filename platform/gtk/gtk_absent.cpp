// A layer built without GTK's headers has no desktop backend.
#include "display/backend.h"

namespace platform::display {

std::unique_ptr<Backend> make_gtk_backend() { return nullptr; }

}  // namespace platform::display
