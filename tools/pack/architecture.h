// The names the command line takes for the machine a stub runs on; the
// machine itself is read from its ELF header (inspect/setup_check.h).
#pragma once

#include "inspect/setup_check.h"

#include <optional>
#include <string>

namespace pack {

using inspect::elf_arch;
using inspect::elf_machine;
using inspect::kArchAarch64;
using inspect::kArchX86_64;
using inspect::machine_arch;
using inspect::machine_name;

// "x86_64" or "aarch64" for an accepted --arch value (the Debian names amd64
// and arm64 too), nullopt for anything else.
std::optional<std::string> canonical_arch(const std::string& name);

// The packer's own architecture: the default stub's.
std::string own_arch();

}  // namespace pack
