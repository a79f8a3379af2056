#pragma once

#include <filesystem>
#include <string_view>

namespace krt::testing {

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Writes `bytes` to `path`, creating parent directories.
void write_test_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace krt::testing
