// Names compared as Windows compares window class and window names: ASCII
// letters without regard to case, every other byte as it is, whatever the
// C locale says. Local and cross-process lookups use this one rule, so a
// name found in one process is found the same way from another.
#pragma once

#include <string_view>

namespace text {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace text
