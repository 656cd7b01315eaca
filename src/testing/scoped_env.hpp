#pragma once
// Sets or unsets one environment variable for a scope and puts the old state back after.
// Tests only: the environment is process-wide, so don't use it while other threads read it.
#include <optional>
#include <string>

namespace qor::testing {

class ScopedEnv {
 public:
  // value std::nullopt: the variable is removed for the scope.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace qor::testing
