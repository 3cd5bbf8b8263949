// The machine a stub runs on, read from its ELF header (e_machine), and the
// names the command line takes for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pack {

// The architectures stubs are built for, by their ELF machine names.
inline constexpr const char* kArchX86_64 = "x86_64";
inline constexpr const char* kArchAarch64 = "aarch64";

// "x86_64" or "aarch64" for an accepted --arch value (the Debian names amd64
// and arm64 too), nullopt for anything else.
std::optional<std::string> canonical_arch(const std::string& name);

// The packer's own architecture: the default stub's.
std::string own_arch();

// An ELF machine (e_machine) by the name --arch takes: "x86_64", "aarch64",
// else machine_name()'s ("i386", "RISC-V", "machine 0x...").
std::string machine_arch(uint16_t machine);

// The machine of an ELF file by that name; nullopt when the bytes are not
// an ELF header.
std::optional<std::string> elf_arch(std::span<const uint8_t> elf);

}  // namespace pack
