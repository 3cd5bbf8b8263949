// The setup information an installer will carry, checked before the
// installer is written: the text options that go into it, and a SETUP.INF
// given as an entry, judged as `verify` judges it, so that no installer is
// made that verify or quorin-setup would then refuse.
#pragma once

#include "payload_builder.h"
#include "result.h"

#include <string>
#include <utility>
#include <vector>

namespace pack {

// Each (option, value) pair: a value that could not be a field of setup
// information (a control character, a surrogate) fails, naming the option.
Status check_text_options(const std::vector<std::pair<std::string, std::string>>& options);

// A SETUP.INF among `entries` (stored, or expanded by the stub) must parse
// and pass every check, and the entries it names must be in the installer.
Status check_given_setup_info(const std::vector<EntryRequest>& entries);

}  // namespace pack
