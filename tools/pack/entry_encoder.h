// How an entry's bytes are compressed for FILEDATA: one encoder per codec,
// chosen per entry by the payload builder, so that another codec (or a
// streaming writer) slots in beside SZDD without touching the builder's
// planning, threading or layout.
#pragma once

#include "result.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

namespace pack {

enum class Codec {
  Szdd,  // what LZ32 in the stub expands, and what the setup program expects
  Zstd,  // one zstd frame per entry, which LZ32 in the stub expands too
};

// "szdd", "zstd"; nullopt for any other name.
std::optional<Codec> parse_codec(std::string_view name);
const char* codec_name(Codec codec);
// The codec stored bytes are in, told by their signature: "szdd", "zstd", or "raw".
const char* codec_of(std::span<const uint8_t> entry);

struct EncodeSettings {
  uint8_t last_char = 0;  // recorded in the SZDD header by the compressed-name convention
  int level = 0;          // zstd: 1..22; 0 takes the default (19)
};

// The largest input the codec can encode.
uint64_t max_encode_input(Codec codec);
// The fewest bytes an encoded entry takes (a bound known before encoding).
uint64_t min_encoded_size(Codec codec);

// The encoded entry, or why the encoder refused. Safe to call from several
// threads at once.
Result<std::vector<uint8_t>> encode_entry(Codec codec, std::span<const uint8_t> contents, const EncodeSettings& settings);

}  // namespace pack
