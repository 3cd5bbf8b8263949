// The one check that a name given by a file, a user or a payload names
// something directly inside a folder and nothing else.
#pragma once

#include <string_view>

namespace posix {

// Not empty, not "." or "..", and without a separator of either kind ('/'
// or '\\', which Windows-style names use), so that joining it to a folder
// cannot address another place.
bool is_plain_name(std::string_view name) noexcept;

}  // namespace posix
