#include "entry_encoder.h"

#include "szdd/szdd.h"

namespace pack {

uint64_t max_encode_input(Codec codec) {
  switch (codec) {
    case Codec::Szdd: return szdd::kMaxEncodeInput;
  }
  return 0;
}

uint64_t min_encoded_size(Codec codec) {
  switch (codec) {
    case Codec::Szdd: return szdd::kHeaderSize;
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
  }
  return fail("unknown codec");
}

}  // namespace pack
