// How an entry's bytes are compressed for FILEDATA: one encoder per codec,
// chosen per entry by the payload builder, so that another codec (or a
// streaming writer) slots in beside SZDD without touching the builder's
// planning, threading or layout.
#pragma once

#include "result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pack {

enum class Codec {
  Szdd,  // what LZ32 in the stub expands, and what the setup program expects
};

struct EncodeSettings {
  uint8_t last_char = 0;  // recorded in the SZDD header by the compressed-name convention
};

// The largest input the codec can encode.
uint64_t max_encode_input(Codec codec);
// The fewest bytes an encoded entry takes (a bound known before encoding).
uint64_t min_encoded_size(Codec codec);

// The encoded entry, or why the encoder refused. Safe to call from several
// threads at once.
Result<std::vector<uint8_t>> encode_entry(Codec codec, std::span<const uint8_t> contents, const EncodeSettings& settings);

}  // namespace pack
