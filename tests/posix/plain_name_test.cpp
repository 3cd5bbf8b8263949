/*
 * Checks posix::is_plain_name against a table: an empty name, "." and ".." and names holding a
 * slash or backslash are refused, while other names with dots pass.
 */
#include "posix/plain_name.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(IsPlainName, AcceptsOnlyANameDirectlyInsideAFolder) {
  struct Case {
    std::string_view name;
    bool plain;
  };
  const Case cases[] = {
      {"setup.exe", true}, {".hidden", true}, {"...", true},   {"a..b", true},  {"..a", true},
      {"", false},         {".", false},      {"..", false},   {"a/b", false},  {"/", false},
      {"a\\b", false},     {"\\", false},     {"dir/", false}, {"../x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(posix::is_plain_name(c.name), c.plain) << "'" << c.name << "'";
}

}  // namespace
