// Where the packer finds the stub when --stub is not given: beside itself
// (a build tree or a bin folder), else in the installed library folder,
// which holds one stub per architecture.
#pragma once

#include "result.h"

#include <string>
#include <vector>

namespace pack {

inline constexpr const char* kStubName = "quorin-extractor";

// The places looked at, in order, for the packer at `self` (its own path)
// and the stub architecture `arch`.
std::vector<std::string> stub_candidates(const std::string& self, const std::string& arch);

// The first candidate that is a regular file and not an ELF file of another
// architecture than `arch`, for the running packer.
Result<std::string> find_default_stub(const std::string& arch);

}  // namespace pack
