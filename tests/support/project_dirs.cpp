/*
 * Resolves the project's folders anew on every call, from the environment first and the configured
 * paths otherwise; a variable that is set but empty counts as unset.
 */
#include "project_dirs.h"

#include <cstdlib>

namespace quorin::test {

namespace {

std::filesystem::path from_env(const char* name, const char* configured) {
  const char* dir = std::getenv(name);
  return dir && *dir ? dir : configured;
}

}  // namespace

std::filesystem::path source_dir() { return from_env("QUORIN_SOURCE_DIR", QUORIN_TEST_SOURCE_DIR); }

std::filesystem::path build_dir() { return from_env("QUORIN_BUILD_DIR", QUORIN_TEST_BUILD_DIR); }

std::filesystem::path test_programs_dir() { return build_dir() / "tests"; }

}  // namespace quorin::test
