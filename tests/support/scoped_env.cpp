/*
 * Applies environment settings in order and saves each variable's earlier value, so the destructor
 * can undo them.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace krt::testing {
namespace {

void apply(const ScopedEnv::Setting& setting) {
  if (setting.second) {
    ::setenv(setting.first.c_str(), setting.second->c_str(), 1);
  } else {
    ::unsetenv(setting.first.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::initializer_list<Setting> settings) {
  for (const auto& setting : settings) {
    const char* old = std::getenv(setting.first.c_str());
    m_saved.emplace_back(setting.first, old ? std::optional<std::string>(old) : std::nullopt);
    apply(setting);
  }
}

ScopedEnv::~ScopedEnv() {
  // Goes backwards, so a variable listed twice ends with the value saved first, the one from
  // before the object.
  for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
    apply(*it);
  }
}

}  // namespace krt::testing
