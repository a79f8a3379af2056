#pragma once

#include <fstream>
#include <string>

// What the benchmark drivers read of their own process.
namespace krt::bench {

// A "kB" line of /proc/self/status, such as VmRSS or VmHWM; -1 when there is none.
inline long status_kilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

}  // namespace krt::bench
