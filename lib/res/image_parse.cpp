// Reading a .RES image: the entry headers, their ids and their data.
#include <algorithm>
#include <string>

#include "le_bytes.h"
#include "res/res_image.h"

namespace res {
namespace {

using detail::align_to_dword;
using detail::load_u16;
using detail::load_u32;

// DataSize, HeaderSize, two ordinal ids (4 bytes each), then DataVersion,
// MemoryFlags, LanguageId, Version and Characteristics (16 bytes).
constexpr uint64_t kMinHeaderSize = 8 + 4 + 4 + 16;
constexpr uint64_t kFixedTailSize = 16;

class EntryReader {
 public:
  EntryReader(std::span<const uint8_t> bytes, std::string* error) : m_bytes(bytes), m_error(error) {}

  bool fail(uint64_t at, const std::string& why) {
    if (m_error) *m_error = why + " (entry at offset " + std::to_string(at) + ")";
    return false;
  }

  // Reads one id at `pos`, which must stay below `limit` (where the fixed
  // tail of the header begins), and advances `pos` past it.
  bool read_id(uint64_t entry_at, uint64_t& pos, uint64_t limit, Id& id) {
    // The first WORD says whether an ordinal or a string follows.
    if (limit < pos || limit - pos < 2) return fail(entry_at, "resource id runs past its header");
    if (load_u16(&m_bytes[pos]) == 0xFFFF) {
      // 0xFFFF and the ordinal itself.
      if (limit - pos < 4) return fail(entry_at, "resource ordinal runs past its header");
      id = Id::from_ordinal(load_u16(&m_bytes[pos + 2]));
      pos += 4;
      return true;
    }
    std::string text;
    // Each character takes two bytes; the string must end inside the header.
    for (;; pos += 2) {
      if (limit - pos < 2) return fail(entry_at, "resource name has no terminating NUL inside its header");
      uint16_t unit = load_u16(&m_bytes[pos]);
      if (unit == 0) break;
      if (unit > 0xFF) return fail(entry_at, "resource name holds a character outside Latin-1");
      text.push_back(static_cast<char>(unit));
    }
    pos += 2;
    if (text.empty()) return fail(entry_at, "resource name is empty");
    id = Id::from_name(std::move(text));
    return true;
  }

  // Reads the entry at `at` into `entry` and sets `next` to the following one.
  bool read_entry(uint64_t at, Entry& entry, uint64_t& next) {
    const uint64_t size = m_bytes.size();
    // DataSize and HeaderSize come first and say how much follows.
    if (size - at < 8) return fail(at, "truncated entry header");
    const uint64_t data_size = load_u32(&m_bytes[at]);
    const uint64_t header_size = load_u32(&m_bytes[at + 4]);
    // Two ordinal ids and the fixed fields are the least a header holds.
    if (header_size < kMinHeaderSize)
      return fail(at, "entry header size " + std::to_string(header_size) + " too small");
    // Headers end on a DWORD boundary; the fixed fields that end them are DWORD aligned.
    if (header_size % 4 != 0)
      return fail(at, "entry header size " + std::to_string(header_size) + " not DWORD aligned");
    // The whole header must be inside the image before any id is read from it.
    if (header_size > size - at) return fail(at, "entry header runs past the end of the image");

    uint64_t pos = at + 8;
    const uint64_t tail = at + header_size - kFixedTailSize;
    if (!read_id(at, pos, tail, entry.type)) return false;
    if (!read_id(at, pos, tail, entry.name)) return false;
    // The fixed fields follow the ids, padded to a DWORD, and end the header:
    // a header size that says otherwise leaves bytes nobody can explain.
    if (align_to_dword(pos) != tail) return fail(at, "entry header size disagrees with its ids");
    entry.data_version = load_u32(&m_bytes[tail]);
    entry.memory_flags = load_u16(&m_bytes[tail + 4]);
    entry.language = load_u16(&m_bytes[tail + 6]);
    entry.version = load_u32(&m_bytes[tail + 8]);
    entry.characteristics = load_u32(&m_bytes[tail + 12]);

    const uint64_t data_at = at + header_size;
    // The data is handed out as a view, so all of it must lie inside the image.
    if (data_size > size - data_at) return fail(at, "entry data runs past the end of the image");
    // Every entry, the last one too, is padded to a DWORD; a missing pad means a cut file.
    if (align_to_dword(data_size) > size - data_at)
      return fail(at, "entry data padding missing at the end of the image");
    entry.data = m_bytes.subspan(data_at, data_size);
    next = data_at + align_to_dword(data_size);
    return true;
  }

 private:
  std::span<const uint8_t> m_bytes;
  std::string* m_error;
};

bool is_leading_empty_entry(const Entry& entry) {
  return entry.type.is_ordinal && entry.type.ordinal == 0 && entry.name.is_ordinal && entry.name.ordinal == 0 &&
         entry.data.empty();
}

// Orders ids for the duplicate check: ordinals after names, names folded.
bool id_less(const Id& a, const Id& b) {
  if (a.is_ordinal != b.is_ordinal) return !a.is_ordinal;
  if (a.is_ordinal) return a.ordinal < b.ordinal;
  return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), [](char x, char y) {
    return static_cast<unsigned char>(detail::fold_upper(x)) < static_cast<unsigned char>(detail::fold_upper(y));
  });
}

bool key_less(const Entry* a, const Entry* b) {
  if (id_less(a->type, b->type)) return true;
  if (id_less(b->type, a->type)) return false;
  if (id_less(a->name, b->name)) return true;
  if (id_less(b->name, a->name)) return false;
  return a->language < b->language;
}

const Entry* first_duplicate(const std::vector<Entry>& entries) {
  std::vector<const Entry*> sorted;
  sorted.reserve(entries.size());
  for (const Entry& e : entries) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), key_less);
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (!key_less(sorted[i - 1], sorted[i])) return sorted[i];
  }
  return nullptr;
}

}  // namespace

std::optional<Image> Image::parse(std::span<const uint8_t> bytes, std::string* error) {
  // Even an image without resources holds the leading empty entry.
  if (bytes.empty()) {
    if (error) *error = "empty resource image";
    return std::nullopt;
  }
  EntryReader reader(bytes, error);
  Image image;
  uint64_t at = 0;
  while (at < bytes.size()) {
    Entry entry;
    uint64_t next = 0;
    if (!reader.read_entry(at, entry, next)) return std::nullopt;
    if (!(at == 0 && is_leading_empty_entry(entry))) image.m_entries.push_back(std::move(entry));
    at = next;
  }
  if (const Entry* dup = first_duplicate(image.m_entries)) {
    if (error) {
      *error = "resource " + dup->type.to_string() + "/" + dup->name.to_string() + " language " +
               std::to_string(dup->language) + " appears twice";
    }
    return std::nullopt;
  }
  return image;
}

const Entry* Image::find(const Id& type, const Id& name, std::optional<uint16_t> language) const {
  const Entry* neutral = nullptr;
  const Entry* first = nullptr;
  for (const Entry& entry : m_entries) {
    if (!entry.type.matches(type) || !entry.name.matches(name)) continue;
    if (language && entry.language == *language) return &entry;
    if (!neutral && entry.language == kLanguageNeutral) neutral = &entry;
    if (!first) first = &entry;
  }
  return neutral ? neutral : first;
}

void Image::put(Entry entry) {
  for (Entry& existing : m_entries) {
    if (existing.type.matches(entry.type) && existing.name.matches(entry.name) && existing.language == entry.language) {
      existing = std::move(entry);
      return;
    }
  }
  m_entries.push_back(std::move(entry));
}

size_t Image::remove(const Id& type, const Id& name) {
  return std::erase_if(m_entries, [&](const Entry& e) { return e.type.matches(type) && e.name.matches(name); });
}

}  // namespace res
