// The codecs an entry's bytes may be in: one encoder per codec, and the
// codec of stored bytes told by their signature.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pack {

// What the installer expands: SZDD (readable by every LZ32) or zstd frames.
enum class Codec { Szdd, Zstd };

std::optional<Codec> parse_codec(std::string_view name);  // "szdd", "zstd"
const char* codec_name(Codec codec);

struct EncodeSettings {
  uint8_t last_char = 0;  // SZDD: the compressed-name convention
  int level = 0;          // zstd: 0 takes the default
};

// The entry's bytes in `codec`; empty when the encoder refuses the input.
std::vector<uint8_t> encode_entry(Codec codec, std::span<const uint8_t> data, const EncodeSettings& settings);

// "szdd", "zstd", or "raw" for bytes in neither form.
const char* codec_of(std::span<const uint8_t> entry);

}  // namespace pack
