// Golden files: a test's text compared with a file kept in the tree.
// QUORIN_UPDATE_GOLDEN=1 rewrites the file instead (review the difference
// before keeping it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorin::test {

bool updating_golden();

// Empty when the comparison holds (or the file was rewritten); otherwise
// what to tell: the file missing, or both texts.
std::string compare_golden(const std::filesystem::path& golden, const std::string& actual);

// The golden file's text; unset when it is missing.
std::optional<std::string> read_golden(const std::filesystem::path& golden);

// A gtest expectation that `actual` equals the golden file.
void expect_golden(const std::filesystem::path& golden, const std::string& actual);

}  // namespace quorin::test
