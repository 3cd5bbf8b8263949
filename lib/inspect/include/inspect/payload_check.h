// Checks a payload against the real sizes of its resources, so that what
// the stub trusts blindly is proven before anyone runs it: the packer's
// create and verify, and an installer's own --check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace inspect {

struct VerifyReport {
  std::vector<std::string> failures;  // broken invariants: the payload is not valid
  std::vector<std::string> warnings;  // valid, but probably not what was meant
  std::string architecture;           // the stub's machine, when an installer was checked
  bool ok() const { return failures.empty(); }
};

// lib/payload's checked reader (table, names, title) and a setup entry the
// installer can start (`machine`: the stub's ELF machine, when known).
VerifyReport check_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                           std::span<const uint8_t> title, std::optional<uint16_t> machine);

// The bytes of the setup entry's stored form that the setup check reads at
// most: enough for the head of the expanded program in any codec.
inline constexpr size_t kSetupStoredHead = 256 * 1024;

// check_payload for a FILEDATA that is not in memory: its size, and the first
// kSetupStoredHead bytes (or all, when fewer) of the last SETUP entry.
VerifyReport check_payload(std::span<const uint8_t> fileinfo, uint64_t filedata_size, std::span<const uint8_t> title,
                           std::optional<uint16_t> machine, std::span<const uint8_t> setup_head);

// check_payload, and every SZDD entry and every FIE_EXPAND entry (which must
// be SZDD or a zstd frame) expanding to the length its header records.
VerifyReport verify_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                            std::span<const uint8_t> title, std::optional<uint16_t> machine = std::nullopt);

// verify_payload and, when that passes and the payload carries a tree, the
// tree checked against its entries (inspect/tree.h's check_tree): everything
// decoded, nothing written.
VerifyReport verify_payload_and_tree(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                                     std::span<const uint8_t> title, std::optional<uint16_t> machine);

}  // namespace inspect
