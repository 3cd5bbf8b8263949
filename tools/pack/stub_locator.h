// Where the packer finds the stub when --stub is not given, and quorin-setup
// for --tree: beside itself (a build tree or a bin folder), else in the
// installed library folder, which holds one of each per architecture.
#pragma once

#include "result.h"

#include <string>
#include <vector>

namespace pack {

inline constexpr const char* kStubName = "quorin-extractor";
inline constexpr const char* kSetupProgramName = "quorin-setup";

// The places looked at, in order, for the packer at `self` (its own path),
// the program `name` and the architecture `arch`.
std::vector<std::string> stub_candidates(const std::string& self, const std::string& arch,
                                         const char* name = kStubName);

// The first candidate that is a regular file and not an ELF file of another
// architecture than `arch`, for the running packer.
Result<std::string> find_default_stub(const std::string& arch);

// quorin-setup for `arch`, looked for in the same places as the stub.
Result<std::string> find_default_setup_program(const std::string& arch);

}  // namespace pack
