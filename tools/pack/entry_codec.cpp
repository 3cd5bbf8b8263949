/*
 * Maps codec names to codecs, encodes a whole entry in one call and recognises the form of stored
 * bytes by their first bytes.
 */
#include "entry_codec.h"

#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

namespace pack {

std::optional<Codec> parse_codec(std::string_view name) {
  if (name == "szdd") return Codec::Szdd;
  if (name == "zstd") return Codec::Zstd;
  return std::nullopt;
}

const char* codec_name(Codec codec) { return codec == Codec::Zstd ? "zstd" : "szdd"; }

std::vector<uint8_t> encode_entry(Codec codec, std::span<const uint8_t> data, const EncodeSettings& settings) {
  // A level of 0 is replaced by the default here; last_char matters to SZDD alone.
  if (codec == Codec::Zstd)
    return zstd_entry::encode(data, {settings.level ? settings.level : zstd_entry::kDefaultLevel});
  return szdd::encode(data, szdd::EncodeOptions{settings.last_char});
}

const char* codec_of(std::span<const uint8_t> entry) {
  if (szdd::has_signature(entry)) return "szdd";
  if (zstd_entry::has_magic(entry)) return "zstd";
  // Anything without a known signature counts as raw, including an empty entry.
  return "raw";
}

}  // namespace pack
