// Checks an installer's payload against the real sizes of its resources, so
// that what the stub trusts blindly is proven before anyone runs it.
#pragma once

#include <cstdint>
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

// The table's invariants (see read_table), a NUL in TITLE, and every SZDD
// entry (every FIE_EXPAND entry must be one) expanding to its header's length.
VerifyReport verify_payload(std::span<const uint8_t> fileinfo, std::span<const uint8_t> filedata,
                            std::span<const uint8_t> title);

// The trailer and its checksum, the image, the three resources, then the payload.
VerifyReport verify_installer(const std::string& path);

}  // namespace pack
