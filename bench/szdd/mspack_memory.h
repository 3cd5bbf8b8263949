// libmspack over memory buffers, so its decoder can be timed without file I/O.
#pragma once

#include <cstdint>
#include <vector>

// Decodes an SZDD file held in memory with libmspack into `out` (cleared first).
// Returns libmspack's error code, 0 on success.
int mspack_decode_memory(const std::vector<uint8_t>& file, std::vector<uint8_t>& out);

// The same through libmspack's own file I/O.
int mspack_decode_file(const char* in_path, const char* out_path);
