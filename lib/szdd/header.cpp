// Header recognition and the status texts shared by both decoders.
#include "szdd/szdd.h"

#include <cstring>

#include "format_internal.h"

namespace szdd {

// Returns string literals, so the caller never frees the result.
const char* status_text(Status status) {
  switch (status) {
    case Status::Ok: return "ok";
    case Status::NotSzdd: return "not an SZDD file";
    case Status::UnsupportedMode: return "unsupported compression mode";
    case Status::Truncated: return "compressed data ends before the expanded length";
    case Status::SizeMismatch: return "compressed data runs past the expanded length";
    case Status::OutputTooSmall: return "output buffer is smaller than the expanded length";
    case Status::ReadError: return "read error";
    case Status::WriteError: return "write error";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "unknown status";
}

bool has_signature(std::span<const uint8_t> data) {
  // Both comparisons read eight bytes, so shorter input, empty included, must be turned away
  // first.
  if (data.size() < detail::kSignatureSize) return false;
  return std::memcmp(data.data(), detail::kStandardSignature, detail::kSignatureSize) == 0 ||
         std::memcmp(data.data(), detail::kQBasicSignature, detail::kSignatureSize) == 0;
}

Status parse_header(std::span<const uint8_t> data, Header& header) {
  if (!has_signature(data)) return Status::NotSzdd;
  // Filled locally so that NotSzdd and Truncated leave the caller's `header` untouched; its
  // defaults describe the standard form, and only QBasic overrides them.
  Header h;
  if (std::memcmp(data.data(), detail::kQBasicSignature, detail::kSignatureSize) == 0) {
    h.variant = Variant::QBasic;
    h.size = kQBasicHeaderSize;
  }
  // A file that stops inside its header is a cut-short SZDD file, not some other format.
  if (data.size() < h.size) return Status::Truncated;
  // The length sits at offset 8 in the QBasic form but at 10 in the standard one, where mode and
  // last character come first.
  const uint8_t* p = data.data() + detail::kSignatureSize;
  if (h.variant == Variant::Standard) {
    h.mode = p[0];
    h.last_char = p[1];
    p += 2;
  }
  // Little-endian: bytes 00 01 00 00 give 256.
  h.expanded_length = detail::load_le32(p);
  // Stored before the mode check, so a caller told UnsupportedMode can still see which mode it
  // was.
  header = h;
  if (h.variant == Variant::Standard && h.mode != 'A') return Status::UnsupportedMode;
  return Status::Ok;
}

}  // namespace szdd
