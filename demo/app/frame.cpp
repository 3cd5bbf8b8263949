/*
 * Draws three lines whose borders fit the text: "Hi" gives 6 stars, its length plus 4.
 */
#include "frame.h"

#include <cstring>

extern "C" void quorin_print_framed(const char* text, FILE* out) {
  size_t width = std::strlen(text) + 4;
  for (size_t i = 0; i < width; ++i) std::fputc('*', out);
  std::fprintf(out, "\n* %s *\n", text);
  for (size_t i = 0; i < width; ++i) std::fputc('*', out);
  std::fputc('\n', out);
}
