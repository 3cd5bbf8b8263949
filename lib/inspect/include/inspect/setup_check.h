// Whether the installer will be able to start its setup program. The stub
// starts the file directly, without a shell: an ELF program for its own
// machine, or a script whose first two bytes are "#!". Anything else fails
// only on the user's machine, after extraction, so the packer refuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace inspect {

// The bytes a setup program must start with to be judged (its first ones).
inline constexpr size_t kSetupHeadSize = 64;

// e_machine of an ELF file, or nullopt when `bytes` is not one.
std::optional<uint16_t> elf_machine(std::span<const uint8_t> bytes);

// "x86-64", "AArch64", ... or "machine 0x...".
std::string machine_name(uint16_t machine);

// The architectures stubs are built for, by their ELF machine names.
inline constexpr const char* kArchX86_64 = "x86_64";
inline constexpr const char* kArchAarch64 = "aarch64";

// An ELF machine (e_machine) by the name the packer's --arch takes:
// "x86_64", "aarch64", else machine_name()'s ("i386", "RISC-V", ...).
std::string machine_arch(uint16_t machine);

// The machine of an ELF file by that name; nullopt when the bytes are not
// an ELF header.
std::optional<std::string> elf_arch(std::span<const uint8_t> elf);

// Why a setup program whose file begins with `head` cannot be started by a
// stub for `stub_machine` (not checked when unknown), or "" when it can.
std::string setup_problem(std::span<const uint8_t> head, std::optional<uint16_t> stub_machine);

// The first bytes (up to kSetupHeadSize) that expanding the SZDD file or
// zstd frame `entry` yields, without expanding the rest; nullopt when it is damaged
// before that.
std::optional<std::vector<uint8_t>> expanded_head(std::span<const uint8_t> entry);

}  // namespace inspect
