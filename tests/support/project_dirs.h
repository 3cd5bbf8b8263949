// Where a test finds the project's files and the programs built beside it.
// QUORIN_SOURCE_DIR and QUORIN_BUILD_DIR in the environment override the
// folders the test was configured with (a test run against another build).
#pragma once

#include <filesystem>

namespace quorin::test {

std::filesystem::path source_dir();
std::filesystem::path build_dir();
// <build>/tests: the test binaries and the helper programs they start.
std::filesystem::path test_programs_dir();

}  // namespace quorin::test
