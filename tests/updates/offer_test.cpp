/*
 * Checks how an update manifest turns into an offer for one installation, fixed at version 0.29.0
 * on linux x86_64. The offer helper parses the JSON text and passes it to offer_from_manifest with
 * those facts. Its result has two levels: a failure, or success that holds either an update or
 * nothing when the manifest's version is not newer.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "updates/check_for_update.h"

namespace krt::updates {
namespace {

InstallationFacts facts_for(PackageFormat format) {
  return {.current_version = *parse_semantic_version("0.29.0"),
          .target = "linux",
          .arch = "x86_64",
          .package_format = format,
          .program_file = "/opt/krt/KRT.AppImage"};
}

// Uses EXPECT because ASSERT cannot return from a function with a result. A manifest that cannot
// be read marks the test as failed and goes on as an empty one.
UpdateManifest manifest_for(const char* body) {
  auto manifest = read_update_manifest(body);
  EXPECT_TRUE(manifest) << manifest.error();
  return manifest ? std::move(*manifest) : UpdateManifest{};
}

// Only the package format varies between calls. The program file is dereferenced without a check,
// as facts_for always sets it.
UpdateCheck offer(const char* body, PackageFormat format) {
  const auto facts = facts_for(format);
  return offer_from_manifest(manifest_for(body), facts, *facts.program_file);
}

// The key is built from target, architecture and format, such as "linux-x86_64-deb", with
// "linux-x86_64" as the fallback. The order inside the JSON must not matter, so some rows put the
// wrong entry first. Keys are compared with their case, and an unknown format gets no key of its
// own, not even "linux-x86_64-unknown".
TEST(OfferFromManifest, ChoosesTheFirstPlatformKeyThisInstallationHas) {
  struct {
    const char* name;
    PackageFormat format;
    const char* platforms;
    std::optional<std::string> expected_url;  // nothing: no matching platform
  } cases[] = {
      {"specific key before the general one", PackageFormat::appimage,
       R"({"linux-x86_64": {"url": "https://a/general", "signature": "s"},
           "linux-x86_64-appimage": {"url": "https://a/appimage", "signature": "s"}})",
       "https://a/appimage"},
      {"general key alone", PackageFormat::appimage,
       R"({"linux-x86_64": {"url": "https://a/general", "signature": "s"}})", "https://a/general"},
      {"another format's key only", PackageFormat::appimage,
       R"({"linux-x86_64-deb": {"url": "https://a/deb", "signature": "s"}})", std::nullopt},
      {"deb", PackageFormat::deb,
       R"({"linux-x86_64-rpm": {"url": "https://a/rpm", "signature": "s"},
           "linux-x86_64-deb": {"url": "https://a/deb", "signature": "s"},
           "linux-x86_64": {"url": "https://a/general", "signature": "s"}})",
       "https://a/deb"},
      {"rpm", PackageFormat::rpm,
       R"({"linux-x86_64-rpm": {"url": "https://a/rpm", "signature": "s"},
           "linux-x86_64-deb": {"url": "https://a/deb", "signature": "s"}})",
       "https://a/rpm"},
      {"unknown format looks up only the general key", PackageFormat::unknown,
       R"({"linux-x86_64-unknown": {"url": "https://a/unknown", "signature": "s"},
           "linux-x86_64-appimage": {"url": "https://a/appimage", "signature": "s"}})",
       std::nullopt},
      {"unknown format with the general key", PackageFormat::unknown,
       R"({"linux-x86_64-appimage": {"url": "https://a/appimage", "signature": "s"},
           "linux-x86_64": {"url": "https://a/general", "signature": "s"}})",
       "https://a/general"},
      {"other architectures do not count", PackageFormat::deb,
       R"({"linux-aarch64-deb": {"url": "https://a/arm", "signature": "s"},
           "linux-x86_64-DEB": {"url": "https://a/upper", "signature": "s"}})",
       std::nullopt},
      {"empty map", PackageFormat::deb, "{}", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string body =
        std::string(R"({"version": "0.30.0", "platforms": )") + c.platforms + "}";
    const auto result = offer(body.c_str(), c.format);
    if (c.expected_url) {
      // The first test rules out a failure, the second rules out the answer that there is nothing
      // newer.
      ASSERT_TRUE(result && *result) << c.name;
      EXPECT_EQ((*result)->download_url, *c.expected_url) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), UpdateFailure::no_matching_platform) << c.name;
    }
  }
}

// Measured against 0.29.0. A pre-release ranks below its release, so 0.29.0-rc.1 is not newer but
// 0.30.0-rc.1 is. Build metadata counts here, although Semantic Versioning ignores it for
// precedence: 0.29.0+1 is newer than 0.29.0, while 0.1.0+build.9 stays older. Leading letters v
// are skipped.
TEST(OfferFromManifest, OffersOnlyStrictlyNewerVersions) {
  struct {
    const char* offered;
    bool newer;
  } cases[] = {
      {"0.29.0", false},        {"v0.29.0", false}, {"0.28.9", false},  {"0.29.0-rc.1", false},
      {"0.1.0+build.9", false}, {"0.29.1", true},   {"0.29.0+1", true}, {"0.29.0+build.5", true},
      {"0.30.0-rc.1", true},    {"vv0.29.1", true}, {"1.0.0", true},
  };
  for (const auto& c : cases) {
    // The map has no entry for this installation: a version that is not newer never gets
    // as far as looking for one.
    const std::string body = std::string(R"({"version": ")") + c.offered +
                             R"(", "platforms": {"windows-x86_64": {"url": "https://a/",
                             "signature": "s"}}})";
    const auto result = offer(body.c_str(), PackageFormat::appimage);
    // A newer version shows itself by the failure to find a platform, since the comparison has
    // then been passed.
    if (c.newer) {
      ASSERT_FALSE(result) << c.offered;
      EXPECT_EQ(result.error(), UpdateFailure::no_matching_platform) << c.offered;
    } else {
      ASSERT_TRUE(result) << c.offered;
      EXPECT_EQ(*result, std::nullopt) << c.offered;
    }
  }
}

// This manifest has no platforms map; its address and signature stand at the top level and are
// used directly. The version is given without its leading letters, but notes made only of white
// space are kept as they are.
TEST(OfferFromManifest, FillsTheAvailableUpdate) {
  const auto result = offer(
      R"({"version": "vv0.29.1", "notes": " \n\t ", "url": "https://dl.example/KRT.AppImage",
          "signature": "c2ln"})",
      PackageFormat::appimage);
  ASSERT_TRUE(result && *result);
  const AvailableUpdate& update = **result;
  EXPECT_EQ(update.version, "0.29.1");
  EXPECT_EQ(update.current_version, "0.29.0");
  EXPECT_EQ(update.notes, " \n\t ");
  EXPECT_EQ(update.download_url, "https://dl.example/KRT.AppImage");
  EXPECT_EQ(update.signature, "c2ln");
  EXPECT_EQ(update.program_file, "/opt/krt/KRT.AppImage");
  EXPECT_EQ(update.package_format, PackageFormat::appimage);
}

TEST(OfferFromManifest, LeavesNotesAbsentWhenTheManifestHasNone) {
  const auto result =
      offer(R"({"version": "0.30.0", "url": "https://a/", "signature": "s"})", PackageFormat::deb);
  ASSERT_TRUE(result && *result);
  // Absent notes stay apart from empty ones, so a caller can tell the two cases.
  EXPECT_EQ((*result)->notes, std::nullopt);
  EXPECT_EQ((*result)->package_format, PackageFormat::deb);
}

}  // namespace
}  // namespace krt::updates
