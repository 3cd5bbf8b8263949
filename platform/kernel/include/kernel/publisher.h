// Who signed the running installer, as the start-up's signature check found
// it ("Signed by ... (key ...)"), for the dialogs to show under their title.
// Empty for an unsigned installer.
#pragma once

#include <string>

namespace platform {

void set_publisher_line(std::string line);
const std::string& publisher_line();

}  // namespace platform
