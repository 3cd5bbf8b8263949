// Expansion of one SZDD or zstd entry straight from the installer's bytes, with
// memory bounded by the decoder (a hostile header length allocates nothing).
#pragma once

#include "inspect/result.h"

#include <cstdint>
#include <span>

namespace inspect {

// Expands `entry` (a zstd frame when it starts with the magic, else SZDD)
// into `out_fd`, or only checks it when `out_fd` is -1. Succeeds with the
// expanded length only when the stream decodes cleanly and yields exactly
// the length its header records.
Result<uint64_t> expand_entry(std::span<const uint8_t> entry, int out_fd);

// An anonymous file in memory (memfd), or where the kernel has none an
// unnamed one in the temporary directory (O_TMPFILE): nothing to remove
// afterwards either way. -1 with errno when neither can be made. Called
// through syscall(2): glibc's memfd_create wrapper would raise the C library
// an installer needs to 2.27.
int anonymous_file(const char* name);

}  // namespace inspect
