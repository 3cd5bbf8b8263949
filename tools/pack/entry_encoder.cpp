#include "entry_encoder.h"

#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

namespace pack {

std::optional<Codec> parse_codec(std::string_view name) {
  if (name == "szdd") return Codec::Szdd;
  if (name == "zstd") return Codec::Zstd;
  return std::nullopt;
}

const char* codec_name(Codec codec) { return codec == Codec::Zstd ? "zstd" : "szdd"; }

const char* codec_of(std::span<const uint8_t> entry) {
  if (szdd::has_signature(entry)) return "szdd";
  if (zstd_entry::has_magic(entry)) return "zstd";
  return "raw";
}

uint64_t max_encode_input(Codec codec) {
  switch (codec) {
    case Codec::Szdd: return szdd::kMaxEncodeInput;
    case Codec::Zstd: return UINT64_MAX;  // frames record 64-bit sizes
  }
  return 0;
}

uint64_t min_encoded_size(Codec codec) {
  switch (codec) {
    case Codec::Szdd: return szdd::kHeaderSize;
    case Codec::Zstd: return zstd_entry::kMinFrameSize;
  }
  return 0;
}

Result<std::vector<uint8_t>> encode_entry(Codec codec, std::span<const uint8_t> contents, const EncodeSettings& settings) {
  switch (codec) {
    case Codec::Szdd: {
      std::vector<uint8_t> out;
      try {
        out = szdd::encode(contents, szdd::EncodeOptions{settings.last_char});
      } catch (const std::exception& e) {
        return fail(e.what());
      }
      // No valid SZDD file is empty: an empty result is the encoder refusing.
      if (out.empty()) return fail("the encoder refused the input");
      return out;
    }
    case Codec::Zstd: {
      std::vector<uint8_t> out;
      try {
        out = zstd_entry::encode(contents, {settings.level ? settings.level : zstd_entry::kDefaultLevel});
      } catch (const std::exception& e) {
        return fail(e.what());
      }
      if (out.empty()) return fail("the zstd encoder failed");
      return out;
    }
  }
  return fail("unknown codec");
}

}  // namespace pack
