#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krt::testing {

// Sets and unsets environment variables for the lifetime of the object and restores the
// earlier values afterwards. A variable given as nullopt is unset.
class ScopedEnv {
 public:
  using Setting = std::pair<std::string, std::optional<std::string>>;
  ScopedEnv(std::initializer_list<Setting> settings);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::vector<Setting> m_saved;
};

}  // namespace krt::testing
