/*
 * Checks what the updater knows about the running installation: the platform keys it looks for,
 * the package format names it understands, and the facts it gathers from the build, the processor
 * and the environment. Further tests feed check_installation_file with made-up and real files, to
 * show that a file must fit the installation's package format. The tests share no state; the one
 * that needs an environment variable sets it for its own duration.
 */
#include "updates/installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "build_config.h"
#include "installation_test_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;

// The key with the format comes first, so that an entry made for this kind of package wins over
// the general one. An unknown format yields the general key alone: "linux-x86_64".
TEST(Installation, NamesPlatformKeysMostSpecificFirst) {
  struct {
    PackageFormat format;
    std::vector<std::string> expected;
  } cases[] = {
      {PackageFormat::deb, {"linux-x86_64-deb", "linux-x86_64"}},
      {PackageFormat::rpm, {"linux-x86_64-rpm", "linux-x86_64"}},
      {PackageFormat::appimage, {"linux-x86_64-appimage", "linux-x86_64"}},
      {PackageFormat::unknown, {"linux-x86_64"}},
  };
  for (const auto& c : cases) {
    // The version text is a valid constant, so the parsed result can be dereferenced without a
    // check.
    const InstallationFacts facts{.current_version = *parse_semantic_version("0.29.0"),
                                  .target = "linux",
                                  .arch = "x86_64",
                                  .package_format = c.format,
                                  .program_file = std::nullopt};
    EXPECT_EQ(platform_keys(facts), c.expected) << package_format_name(c.format);
  }
}

// Names are matched exactly, including their case: "DEB", the empty string and "pacman" all become
// unknown instead of an error.
TEST(Installation, ReadsOnlyTheFourPackageFormatNames) {
  struct {
    const char* name;
    PackageFormat expected;
  } cases[] = {
      {"deb", PackageFormat::deb},           {"rpm", PackageFormat::rpm},
      {"appimage", PackageFormat::appimage}, {"unknown", PackageFormat::unknown},
      {"DEB", PackageFormat::unknown},       {"", PackageFormat::unknown},
      {"pacman", PackageFormat::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_package_format(c.name), c.expected) << c.name;
  }
}

TEST(Installation, TakesVersionAndFormatFromTheBuildAndThePlatformFromTheProcessor) {
  // Has to be set before the facts are gathered, because the program file is taken from this
  // variable.
  const ScopedEnv env({{"APPIMAGE", "/home/user/KRT.AppImage"}});
  const auto facts = installation_facts();
  // Compared with the build's own constants, so the test keeps working when the version or the
  // format of the build changes.
  EXPECT_EQ(to_string(facts.current_version), build::kVersion);
  EXPECT_EQ(facts.package_format, parse_package_format(build::kPackageFormat));
  EXPECT_EQ(facts.target, "linux");
  // A fixed value, so this test expects to run on an x86_64 processor.
  EXPECT_EQ(facts.arch, "x86_64");
  EXPECT_EQ(facts.program_file, std::filesystem::path("/home/user/KRT.AppImage"));
}

// Cuts as well as fills: a start longer than the wanted size loses its end, which is how the
// 20-byte deb row gets an incomplete marker.
std::string padded(std::string_view start, std::size_t size) {
  std::string bytes(start);
  bytes.resize(size, 'x');
  return bytes;
}

// 8 bytes of archive marker and 13 bytes of member name make 21, which is also the shortest deb
// that is accepted.
const std::string kDebStart =
    "!<arch>\n"
    "debian-binary";
const std::string kRpmStart = "\xED\xAB\xEE\xDB";
// The split keeps the "E" out of the hexadecimal escape, which would otherwise take it as another
// digit.
const std::string kElfStart =
    "\x7F"
    "ELF";
const std::string kGzipStart = "\x1F\x8B";

// The 200-byte rows are well above each minimum, so their refusal is due to the content and not to
// the length.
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
    // Reading the error is allowed only when there is no value.
    if (!checked) {
      EXPECT_EQ(checked.error(), InstallFailure::invalid_format) << c.name;
    }
  }
}

// Confirms with files from dpkg-deb, gzip and the system that the made-up starts above match real
// ones, and that a valid file of the wrong kind is still refused.
TEST(InstallationFileFormat, RealFilesAreTakenForWhatTheyAre) {
  krt::testing::TempDir directory;
  const auto deb = test_support::read_bytes(test_support::build_debian_package(directory.path()));
  const auto executable = directory / "program";
  krt::testing::write_test_file(executable, test_support::succeeding_executable());
  // The gzip file wraps a program that would be accepted by itself, so the check evidently looks
  // at the outer file and does not unpack it.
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
