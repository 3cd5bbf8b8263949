// Writing a .RES image in the layout resource compilers use.
#include <limits>
#include <stdexcept>

#include "le_bytes.h"
#include "res/res_image.h"

namespace res {
namespace {

using detail::append_u16;
using detail::append_u32;

void append_id(std::vector<uint8_t>& out, const Id& id) {
  if (id.is_ordinal) {
    append_u16(out, 0xFFFF);
    append_u16(out, id.ordinal);
    return;
  }
  // An empty name or one with a NUL would read back as something else.
  if (id.name.empty() || id.name.find('\0') != std::string::npos) {
    throw std::invalid_argument("resource name must be non-empty and free of NUL bytes");
  }
  // Latin-1 bytes are their own UTF-16 code units.
  for (char c : id.name) append_u16(out, static_cast<unsigned char>(detail::fold_upper(c)));
  append_u16(out, 0);
}

void append_header(std::vector<uint8_t>& out, const Entry& entry, uint64_t data_size) {
  // DataSize is a DWORD.
  if (data_size > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("resource " + entry.type.to_string() + "/" + entry.name.to_string() +
                            " is too large for a .RES entry");
  }
  const size_t start = out.size();
  append_u32(out, static_cast<uint32_t>(data_size));
  append_u32(out, 0);  // HeaderSize, filled in once the ids are written
  append_id(out, entry.type);
  append_id(out, entry.name);
  detail::pad_to_dword(out);
  append_u32(out, entry.data_version);
  append_u16(out, entry.memory_flags);
  append_u16(out, entry.language);
  append_u32(out, entry.version);
  append_u32(out, entry.characteristics);
  const size_t header_size = out.size() - start;
  // Names long enough to overflow a DWORD header size cannot be written.
  if (header_size > std::numeric_limits<uint32_t>::max()) throw std::length_error("resource name too long");
  for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<uint8_t>(header_size >> (8 * i));
}

void append_entry(std::vector<uint8_t>& out, const Entry& entry) {
  const std::span<const uint8_t> data = entry.bytes();
  append_header(out, entry, data.size());
  out.insert(out.end(), data.begin(), data.end());
  detail::pad_to_dword(out);
}

Entry empty_entry() {
  Entry empty;
  empty.type = Id::from_ordinal(0);
  empty.name = Id::from_ordinal(0);
  empty.language = 0;
  empty.memory_flags = 0;
  return empty;
}

}  // namespace

std::vector<uint8_t> Image::serialize() const {
  std::vector<uint8_t> out;
  size_t total = 32;
  for (const Entry& entry : m_entries) total += 64 + entry.bytes().size();
  out.reserve(total);

  append_entry(out, empty_entry());
  for (const Entry& entry : m_entries) append_entry(out, entry);
  return out;
}

std::vector<uint8_t> entry_header(const Entry& entry, uint64_t data_size) {
  std::vector<uint8_t> out;
  append_header(out, entry, data_size);
  return out;
}

std::vector<uint8_t> serialize_entry(const Entry& entry) {
  std::vector<uint8_t> out;
  append_entry(out, entry);
  return out;
}

std::vector<uint8_t> image_start() { return serialize_entry(empty_entry()); }

}  // namespace res
