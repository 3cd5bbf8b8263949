// An environment variable set (or unset) for a scope and restored after.
#pragma once

#include <optional>
#include <string>

namespace quorin::test {

class ScopedEnv {
 public:
  // `value` unset: the variable is removed for the scope.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_saved;
};

}  // namespace quorin::test
