// The secret key's passphrase: from the file $QUORIN_PACK_PASSPHRASE_FILE
// names (its first line), else typed at the terminal without echo.
#pragma once

#include <string>

#include "result.h"

namespace pack {

// `confirm` asks twice at the terminal (a new key) and refuses two
// different answers or an empty one.
Result<std::string> read_passphrase(const std::string& prompt, bool confirm);

// Overwrites the string's bytes before it goes.
void wipe(std::string& secret);

}  // namespace pack
