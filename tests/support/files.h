// Whole files in and out, as the tests compare them: bytes or text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorin::test {

using Bytes = std::vector<uint8_t>;

// The file's content; empty when it cannot be read (a test that needs the
// file to exist says so itself).
std::string read_text(const std::filesystem::path& path);
Bytes read_bytes(const std::filesystem::path& path);

// Writes the whole file (created or truncated) and gives it `mode`. Throws
// std::runtime_error when it cannot.
void write_text(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644);
void write_bytes(const std::filesystem::path& path, const Bytes& bytes, mode_t mode = 0644);

Bytes bytes_of(const std::string& text);

}  // namespace quorin::test
