// Golden screens: the text of an off-screen rendering compared with a file
// under tests/terminal/golden. QUORIN_UPDATE_GOLDEN=1 rewrites the file
// instead (review the difference before keeping it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace terminal_test {

inline std::string golden_path(const std::string& name) { return std::string(GOLDEN_DIR) + "/" + name; }

inline void expect_golden(const std::string& name, const std::string& actual) {
  const char* update = std::getenv("QUORIN_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    std::ofstream(golden_path(name), std::ios::binary) << actual;
    return;
  }
  std::ifstream in(golden_path(name), std::ios::binary);
  ASSERT_TRUE(in) << "missing golden " << golden_path(name);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "screen differs from " << name << ":\n" << actual;
}

}  // namespace terminal_test
