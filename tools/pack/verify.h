// Checks an installer's payload against the real sizes of its resources, so
// that what the stub trusts blindly is proven before anyone runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pack {

struct VerifyReport {
  std::vector<std::string> failures;  // broken invariants: the payload is not valid
  std::vector<std::string> warnings;  // valid, but probably not what was meant
  std::string architecture;           // the stub's machine (verify_installer only)
  bool ok() const { return failures.empty(); }
};

// The checks create makes of what it builds and verify of what it reads:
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

class Installer;

// The payload of an opened installer (Installer::open has checked the
// trailer, its checksum, the image and the three resources), against the
// installer's own stub.
VerifyReport verify_installer(const Installer& installer);

}  // namespace pack
