#pragma once

#include <string>

#include "build_config.h"

namespace krt::updates {

// The User-Agent product token of the updater's requests: the update component and its version.
inline std::string updater_token() {
  return "krt-desktop-updater/" + std::string(build::kVersion);
}

}  // namespace krt::updates
