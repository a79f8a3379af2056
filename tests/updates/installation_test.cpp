#include "updates/installation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "build_config.h"
#include "support/scoped_env.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;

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
    const InstallationFacts facts{.current_version = *parse_semantic_version("0.29.0"),
                                  .target = "linux",
                                  .arch = "x86_64",
                                  .package_format = c.format,
                                  .program_file = std::nullopt};
    EXPECT_EQ(platform_keys(facts), c.expected) << package_format_name(c.format);
  }
}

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
  const ScopedEnv env({{"APPIMAGE", "/home/user/KRT.AppImage"}});
  const auto facts = installation_facts();
  EXPECT_EQ(to_string(facts.current_version), build::kVersion);
  EXPECT_EQ(facts.package_format, parse_package_format(build::kPackageFormat));
  EXPECT_EQ(facts.target, "linux");
  EXPECT_EQ(facts.arch, "x86_64");
  EXPECT_EQ(facts.program_file, std::filesystem::path("/home/user/KRT.AppImage"));
}

}  // namespace
}  // namespace krt::updates
