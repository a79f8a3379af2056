/*
 * Checks that check_installation_file accepts a file only if its start and length fit the package
 * format of the installation. One test uses made-up bytes on both sides of each minimum length,
 * the other uses real files produced by the system's tools.
 */
#include "updates/installation.h"

#include <gtest/gtest.h>

#include <string>

#include "installation_test_files.h"
#include "support/temp_dir.h"

namespace krt::updates {
namespace {

// Sets the exact length, by filling up with 'x' or by cutting. The 21 bytes of kDebStart stay
// whole at size 21 and lose their final "y" at size 20.
std::string padded(std::string_view start, std::size_t size) {
  std::string bytes(start);
  bytes.resize(size, 'x');
  return bytes;
}

const std::string kDebStart =
    "!<arch>\n"
    "debian-binary";
const std::string kRpmStart = "\xED\xAB\xEE\xDB";
// Written as two literals because a hexadecimal escape takes in each hex digit that follows, and
// the "E" of "ELF" would be one.
const std::string kElfStart =
    "\x7F"
    "ELF";
const std::string kGzipStart = "\x1F\x8B";

// Each pair of rows differs by one byte around the limit: 21 for deb, 97 for rpm and 53 for an
// executable. An unknown format follows the rules for an AppImage.
TEST(InstallationFileFormat, AcceptsEachKindFromItsMinimumLengthAndRefusesAnythingElse) {
  struct {
    const char* name;
    PackageFormat format;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"deb at 21 bytes", PackageFormat::deb, padded(kDebStart, 21), true},
      {"deb of 20 bytes", PackageFormat::deb, padded(kDebStart, 20), false},
      {"deb without debian-binary", PackageFormat::deb, padded("!<arch>\ncontrol.tar", 200), false},
      {"executable offered to deb", PackageFormat::deb, padded(kElfStart, 200), false},
      {"rpm at 97 bytes", PackageFormat::rpm, padded(kRpmStart, 97), true},
      {"rpm of 96 bytes", PackageFormat::rpm, padded(kRpmStart, 96), false},
      {"deb offered to rpm", PackageFormat::rpm, padded(kDebStart, 200), false},
      {"executable at 53 bytes", PackageFormat::appimage, padded(kElfStart, 53), true},
      {"executable of 52 bytes", PackageFormat::appimage, padded(kElfStart, 52), false},
      {"deb offered to appimage", PackageFormat::appimage, padded(kDebStart, 200), false},
      {"gzip offered to appimage", PackageFormat::appimage, padded(kGzipStart, 200), false},
      {"executable for unknown", PackageFormat::unknown, padded(kElfStart, 53), true},
      {"gzip offered to unknown", PackageFormat::unknown, padded(kGzipStart, 200), false},
      {"empty file", PackageFormat::unknown, "", false},
  };
  for (const auto& c : cases) {
    const auto checked = check_installation_file(c.format, c.bytes);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.name;
    // An accepted file has no error to read, so the reason is compared for refusals only.
    if (!checked) {
      EXPECT_EQ(checked.error(), InstallFailure::invalid_format) << c.name;
    }
  }
}

TEST(InstallationFileFormat, RealFilesAreTakenForWhatTheyAre) {
  krt::testing::TempDir directory;
  const auto deb = test_support::read_bytes(test_support::build_debian_package(directory.path()));
  const auto executable = directory / "program";
  krt::testing::write_test_file(executable, test_support::succeeding_executable());
  // Made from the executable that is accepted below, so the compression alone causes the refusal.
  const auto gzip = test_support::read_bytes(test_support::gzip_copy(executable));

  EXPECT_TRUE(check_installation_file(PackageFormat::deb, deb));
  EXPECT_FALSE(check_installation_file(PackageFormat::appimage, deb));
  EXPECT_TRUE(
      check_installation_file(PackageFormat::appimage, test_support::succeeding_executable()));
  EXPECT_FALSE(check_installation_file(PackageFormat::deb, test_support::succeeding_executable()));
  EXPECT_EQ(check_installation_file(PackageFormat::appimage, gzip),
            std::unexpected(InstallFailure::invalid_format));
}

}  // namespace
}  // namespace krt::updates
