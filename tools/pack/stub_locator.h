// Where the packer finds the stub when --stub is not given: beside itself
// (a build tree or a bin folder), else in the installed library folder.
#pragma once

#include "result.h"

#include <string>
#include <vector>

namespace pack {

inline constexpr const char* kStubName = "quorin-extractor";

// The places looked at, in order, for the packer at `self` (its own path).
std::vector<std::string> stub_candidates(const std::string& self);

// The first candidate that is a regular file, for the running packer.
Result<std::string> find_default_stub();

inline constexpr const char* kSetupProgramName = "quorin-setup";

// quorin-setup, looked for in the same places as the stub (--tree needs it).
Result<std::string> find_default_setup_program();

}  // namespace pack
