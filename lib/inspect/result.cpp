/*
 * Turns an errno value into the system's message for it.
 */
#include "inspect/result.h"

#include <cstring>

namespace inspect {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace inspect
