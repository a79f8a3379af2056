/*
 * Makes a uniquely named directory and removes its tree on destruction; a helper writes whole
 * files for tests.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace krt::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
  // real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "krt-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Tests may take write access away; give it back so everything can be removed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, error)) {
    if (entry.is_directory(error)) {
      ::chmod(entry.path().c_str(), 0700);
    }
  }
  std::filesystem::remove_all(m_path, error);
}

void write_test_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open ends here too, because writing to an unopened stream leaves it in a failed
  // state.
  if (!out) {
    throw std::runtime_error("cannot write test file " + path.string());
  }
}

}  // namespace krt::testing
