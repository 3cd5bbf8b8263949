/*
 * Produces bytes for the codec tests: repeatable plain inputs in four styles, and compressed files
 * put together by hand. A test adds literals and copies to LzssWriter, takes its bytes and passes
 * them to szdd_file or qbasic_file, which set a header and a length in front. Flag bytes are
 * updated as items arrive, so the writer's output is complete after each call.
 */
#include "szdd_test_support.h"

#include <random>

namespace szdd_test {

const char* corpus_name(Corpus c) {
  switch (c) {
    case Corpus::Random: return "random";
    case Corpus::Text: return "text";
    case Corpus::Runs: return "runs";
    case Corpus::Binary: return "binary";
  }
  return "?";
}

Bytes make_input(Corpus c, size_t size, uint32_t seed) {
  // Values are taken from the generator with %, not through a standard distribution, whose results
  // may differ between libraries, so a seed gives the same bytes everywhere.
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size + 64);
  switch (c) {
    case Corpus::Random:
      while (out.size() < size) out.push_back(uint8_t(rng()));
      break;
    case Corpus::Text: {
      static const char* const words[] = {"the",       "of",         "and",         "to",           "in",
                                          "a",         "is",         "that",        "for",          "it",
                                          "as",        "was",        "with",        "be",           "by",
                                          "on",        "not",        "he",          "this",         "are",
                                          "or",        "his",        "from",        "at",           "which",
                                          "but",       "have",       "an",          "had",          "they",
                                          "you",       "were",       "their",       "one",          "all",
                                          "we",        "software",   "license",     "distribution", "program",
                                          "copyright", "permission", "compression", "window",       "installer",
                                          "without",   "warranty",   "General",     "Public"};
      size_t column = 0;
      while (out.size() < size) {
        const char* w = words[rng() % std::size(words)];
        for (const char* p = w; *p; ++p) out.push_back(uint8_t(*p));
        // Counts the word and one separator, not a comma or full stop. The line breaks after the
        // word that takes it over 70: 68 plus "the" and its separator makes 72.
        column += std::char_traits<char>::length(w) + 1;
        unsigned r = rng() % 16;
        if (r == 0) out.push_back(',');
        if (r == 1) out.push_back('.');
        if (column > 70) {
          out.push_back('\n');
          column = 0;
        } else {
          out.push_back(' ');
        }
      }
      break;
    }
    case Corpus::Runs:
      while (out.size() < size) {
        uint8_t b = (rng() % 3 == 0) ? ' ' : uint8_t(rng());
        size_t n = 1 + rng() % 300;
        out.insert(out.end(), n, b);
      }
      break;
    case Corpus::Binary:
      while (out.size() < size) {
        switch (rng() % 4) {
          case 0: {  // a little-endian integer, mostly zero bytes
            uint32_t v = rng() % 512;
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
            break;
          }
          case 1: out.insert(out.end(), 1 + rng() % 24, 0); break;
          case 2: {  // a common instruction sequence with a varying operand
            static const uint8_t seq[] = {0x48, 0x89, 0xE5, 0x48, 0x83, 0xEC};
            out.insert(out.end(), std::begin(seq), std::end(seq));
            out.push_back(uint8_t(rng() % 8 * 8));
            break;
          }
          default: out.push_back(uint8_t(rng())); break;
        }
      }
      break;
  }
  // The loops add whole words, runs or sequences and stop at or past size, so this cuts a surplus
  // and has nothing to pad.
  out.resize(size);
  return out;
}

namespace {
Bytes with_length(Bytes head, uint32_t length, const Bytes& lzss) {
  // Low byte first, so 300 becomes 2C 01 00 00. The length is written as given and not compared
  // with lzss.
  for (int i = 0; i < 4; ++i) head.push_back(uint8_t(length >> (8 * i)));
  head.insert(head.end(), lzss.begin(), lzss.end());
  return head;
}
}  // namespace

Bytes szdd_file(uint32_t length, const Bytes& lzss, uint8_t mode) {
  return with_length({'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, mode, 0}, length, lzss);
}

Bytes qbasic_file(uint32_t length, const Bytes& lzss) {
  return with_length({'S', 'Z', ' ', 0x88, 0xF0, 0x27, 0x33, 0xD1}, length, lzss);
}

}  // namespace szdd_test

namespace szdd_test {

void LzssWriter::next_item(bool literal) {
  if (m_items % 8 == 0) {
    // An index rather than a pointer, because later push_backs may move the buffer. Items 0, 8, 16
    // and so on open a new flag byte, so this must run before the item's own bytes are added.
    m_flag = m_bytes.size();
    m_bytes.push_back(0);
  }
  if (literal) m_bytes[m_flag] |= uint8_t(1u << (m_items % 8));
  ++m_items;
}

void LzssWriter::literal(uint8_t b) {
  next_item(true);
  m_bytes.push_back(b);
}

void LzssWriter::copy(unsigned slot, unsigned len) {
  next_item(false);
  m_bytes.push_back(uint8_t(slot));
  // The slot's top four bits share this byte with the length: slot 0xFEE and len 18 give EE FF. A
  // len outside 3..18 would spill into the slot bits.
  m_bytes.push_back(uint8_t((slot >> 4 & 0xF0) | (len - 3)));
}

}  // namespace szdd_test
