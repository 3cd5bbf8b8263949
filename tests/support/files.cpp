/*
 * Reads and writes whole files in binary mode, the text functions differing from the byte ones
 * only in the type they hand over.
 */
#include "files.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorin::test {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  // The mode is set explicitly because the umask narrows that of a new file and an existing file
  // keeps its old one.
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  write_bytes(path, bytes_of(text), mode);
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace quorin::test
