// Resource ids: ordinals and case-insensitive names.
#include "res/res_image.h"

#include "le_bytes.h"

namespace res {

Id Id::from_ordinal(uint16_t value) {
  Id id;
  id.is_ordinal = true;
  id.ordinal = value;
  return id;
}

Id Id::from_name(std::string text) {
  Id id;
  id.is_ordinal = false;
  id.name = std::move(text);
  return id;
}

bool Id::matches(const Id& other) const {
  // Ordinal 105 and the name "105" are different ids.
  if (is_ordinal != other.is_ordinal) return false;
  if (is_ordinal) return ordinal == other.ordinal;
  // Equal lengths keep the index below inside both names.
  if (name.size() != other.name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (detail::fold_upper(name[i]) != detail::fold_upper(other.name[i])) return false;
  }
  return true;
}

// A name "#105" prints like ordinal 105, so compare with matches(), not this text.
std::string Id::to_string() const { return is_ordinal ? "#" + std::to_string(ordinal) : name; }

Entry Entry::make(Id type, Id name, uint16_t language, std::span<const uint8_t> contents, uint16_t memory_flags) {
  Entry entry;
  entry.type = std::move(type);
  entry.name = std::move(name);
  entry.language = language;
  entry.memory_flags = memory_flags;
  // `data` stays empty and bytes() picks `owned`; with empty contents both are empty, which still
  // reads as no bytes.
  entry.owned.assign(contents.begin(), contents.end());
  return entry;
}

}  // namespace res
