/*
 * Compares a test's text with a stored file, or overwrites that file when the environment asks for
 * it. compare_golden reports by string, and expect_golden turns a non-empty one into a non-fatal
 * gtest failure.
 */
#include "golden.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "files.h"

namespace quorin::test {

bool updating_golden() {
  const char* update = std::getenv("QUORIN_UPDATE_GOLDEN");
  // Other values, such as `0` or `true`, leave the comparison on.
  return update && std::string(update) == "1";
}

std::optional<std::string> read_golden(const std::filesystem::path& golden) {
  if (!std::filesystem::exists(golden)) return std::nullopt;
  return read_text(golden);
}

std::string compare_golden(const std::filesystem::path& golden, const std::string& actual) {
  // Checked before reading, so a missing file is no failure in this mode.
  if (updating_golden()) {
    write_text(golden, actual);
    return {};
  }
  const std::optional<std::string> expected = read_golden(golden);
  if (!expected) return "missing golden " + golden.string();
  if (*expected == actual) return {};
  return "differs from " + golden.filename().string() + ":\n" + actual + "expected:\n" + *expected;
}

void expect_golden(const std::filesystem::path& golden, const std::string& actual) {
  const std::string difference = compare_golden(golden, actual);
  EXPECT_TRUE(difference.empty()) << difference;
}

}  // namespace quorin::test
