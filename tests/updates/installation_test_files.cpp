/*
 * Produces real input files for the installation tests by reading system programs and running
 * dpkg-deb and gzip, and inspects the files that an installation leaves. A step that fails throws,
 * so a test stops at its cause instead of going on with an empty or missing file.
 */
#include "installation_test_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"
#include "test_process.h"

namespace krt::updates::test_support {

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string succeeding_executable() {
  return read_bytes("/bin/true");
}

std::string failing_executable() {
  return read_bytes("/bin/false");
}

std::filesystem::path build_debian_package(const std::filesystem::path& directory) {
  const auto root = directory / "package-root";
  krt::testing::write_test_file(root / "DEBIAN" / "control",
                                "Package: krt-update-test\n"
                                "Version: 0.30.0\n"
                                "Architecture: all\n"
                                "Maintainer: KRT tests <tests@krt.invalid>\n"
                                "Description: a package for the installation tests\n");
  krt::testing::write_test_file(root / "usr" / "share" / "doc" / "krt-update-test" / "README",
                                "installed by the installation tests\n");
  const auto package = directory / "krt-update-test.deb";
  // Records root as the owner of the packaged files, so the build needs no root rights.
  if (run_program({"dpkg-deb", "--root-owner-group", "--build", root.string(), package.string()}) !=
      0) {
    throw std::runtime_error("dpkg-deb could not build the test package");
  }
  return package;
}

std::filesystem::path gzip_copy(const std::filesystem::path& file) {
  // The original is kept because callers may still use it, and an existing ".gz" file is
  // overwritten without a question.
  if (run_program({"gzip", "--keep", "--force", file.string()}) != 0) {
    throw std::runtime_error("gzip could not compress " + file.string());
  }
  return file.string() + ".gz";
}

mode_t permissions_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw std::runtime_error("cannot query " + path.string());
  }
  // Drops the file type and keeps the set-user-ID, set-group-ID and sticky bits besides the usual
  // nine.
  return status.st_mode & 07777;
}

std::vector<std::string> entries_of(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order, so sorting makes the result comparable with a
  // fixed list.
  std::ranges::sort(names);
  return names;
}

}  // namespace krt::updates::test_support
