#include "updates/check_for_update.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "build_config.h"
#include "feed_server_test_base.h"
#include "refusing_port.h"
#include "support/scoped_env.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;
using nlohmann::json;

constexpr std::string_view kFeedPath = "/api/desktop/update.json";

InstallationFacts appimage_facts() {
  return {.current_version = *parse_semantic_version("0.29.0"),
          .target = "linux",
          .arch = "x86_64",
          .package_format = PackageFormat::appimage,
          .program_file = "/home/user/Applications/KRT.AppImage"};
}

const std::string kManifest = R"({
  "version": "v0.30.0",
  "notes": "Faster start.",
  "pub_date": "2025-03-01T12:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://dl.example/krt.tar", "signature": "Z2VuZXJhbA=="},
    "linux-x86_64-appimage": {"url": "https://dl.example/KRT.AppImage", "signature": "YXBw"}
  }
})";

class CheckForUpdate : public test_support::FeedServerTest {
 protected:
  static void answer_feed(json answer) {
    server().set_routes({{std::string(kFeedPath), std::move(answer)}});
  }
  static UpdateCheck check(const InstallationFacts& facts = appimage_facts()) {
    return check_for_update(server().https_origin(), facts);
  }
};

TEST_F(CheckForUpdate, OffersTheNewerVersionForThisInstallation) {
  answer_feed({{"status", 200}, {"body", kManifest}});
  const auto result = check();
  ASSERT_TRUE(result) << describe(result.error());
  ASSERT_TRUE(*result);
  const AvailableUpdate& update = **result;
  EXPECT_EQ(update.version, "0.30.0");
  EXPECT_EQ(update.current_version, "0.29.0");
  EXPECT_EQ(update.notes, "Faster start.");
  EXPECT_EQ(update.download_url, "https://dl.example/KRT.AppImage");
  EXPECT_EQ(update.signature, "YXBw");
  EXPECT_EQ(update.program_file, "/home/user/Applications/KRT.AppImage");
  EXPECT_EQ(update.package_format, PackageFormat::appimage);
}

TEST_F(CheckForUpdate, SendsOneGetForJsonWithTheUpdaterToken) {
  answer_feed({{"status", 204}});
  ASSERT_TRUE(check());
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], kFeedPath);
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"],
            "krt-desktop-updater/" + std::string(build::kVersion));
}

TEST_F(CheckForUpdate, TurnsEachAnswerIntoItsOutcome) {
  using Outcome = std::optional<UpdateFailure>;  // nothing: no update
  const std::string other_platform =
      R"({"version": "0.30.0", "platforms": {"linux-x86_64-deb": {"url": "https://a/",
          "signature": "s"}}})";
  struct {
    const char* name;
    json answer;
    Outcome expected;
  } cases[] = {
      {"204 with a body", {{"status", 204}, {"body", kManifest}}, std::nullopt},
      {"404", {{"status", 404}, {"body", kManifest}}, UpdateFailure::no_release},
      {"500", {{"status", 500}}, UpdateFailure::no_release},
      {"403", {{"status", 403}}, UpdateFailure::no_release},
      {"redirect without a target", {{"status", 302}}, UpdateFailure::no_release},
      {"not JSON", {{"status", 200}, {"body", "<html>"}}, UpdateFailure::bad_manifest},
      {"empty body", {{"status", 200}}, UpdateFailure::bad_manifest},
      {"version with two numbers",
       {{"status", 200}, {"body", R"({"version": "0.30", "url": "https://a/", "signature": "s"})"}},
       UpdateFailure::bad_manifest},
      {"the running version without an entry for it",
       {{"status", 200}, {"body", R"({"version": "0.29.0", "platforms": {}})"}},
       std::nullopt},
      {"an older version",
       {{"status", 200},
        {"body", R"({"version": "0.28.0", "url": "https://a/", "signature": "s"})"}},
       std::nullopt},
      {"a newer version for another platform",
       {{"status", 200}, {"body", other_platform}},
       UpdateFailure::no_matching_platform},
      {"a manifest under a content type that is not JSON",
       {{"status", 200},
        {"body", R"({"version": "0.29.0", "platforms": null, "url": "https://a/",
                     "signature": "s"})"},
        {"headers", {{"Content-Type", "text/plain"}}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    answer_feed(c.answer);
    const auto result = check();
    if (c.expected) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name << ": " << describe(result.error());
    } else {
      ASSERT_TRUE(result) << c.name << ": " << describe(result.error());
      EXPECT_EQ(*result, std::nullopt) << c.name;
    }
  }
}

// A server that sends a manifest without end must not fill the program's memory: the check reads
// at most kManifestLimit bytes, refuses a longer body as a bad manifest and stops taking it, and
// the next check works as before.
TEST_F(CheckForUpdate, RefusesAManifestOverTheLimitAndStopsReadingIt) {
  constexpr std::uint64_t kEndless = std::uint64_t{256} << 20;
  // Far below what the endless answers offer; the rest of what the server managed to send
  // before the client went away sits in the system's socket buffers.
  constexpr std::uint64_t kMostSent = std::uint64_t{32} << 20;
  using Outcome = std::optional<UpdateFailure>;  // nothing: the offer of 0.30.0
  struct {
    const char* name;
    json stream;
    Outcome expected;
  } cases[] = {
      {"exactly the limit, announced",
       {{"size", kManifestLimit}, {"announce", kManifestLimit}},
       std::nullopt},
      {"exactly the limit, chunked", {{"size", kManifestLimit}, {"chunked", true}}, std::nullopt},
      {"one byte over, announced",
       {{"size", kManifestLimit + 1}, {"announce", kManifestLimit + 1}},
       UpdateFailure::bad_manifest},
      {"one byte over, chunked",
       {{"size", kManifestLimit + 1}, {"chunked", true}},
       UpdateFailure::bad_manifest},
      {"one byte over, until the connection closes",
       {{"size", kManifestLimit + 1}},
       UpdateFailure::bad_manifest},
      {"endless, announced",
       {{"size", kEndless}, {"announce", kEndless}},
       UpdateFailure::bad_manifest},
      {"endless, announced as a terabyte",
       {{"size", kEndless}, {"announce", std::uint64_t{1} << 40}},
       UpdateFailure::bad_manifest},
      {"endless, chunked", {{"size", kEndless}, {"chunked", true}}, UpdateFailure::bad_manifest},
      {"endless, until the connection closes", {{"size", kEndless}}, UpdateFailure::bad_manifest},
  };
  for (auto& c : cases) {
    server().forget_requests();
    // The manifest itself, then spaces up to the offered size: valid JSON of any length.
    c.stream["prefix"] = kManifest;
    answer_feed({{"status", 200}, {"stream", c.stream}});
    const auto result = check();
    if (c.expected) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name << ": " << describe(result.error());
    } else {
      ASSERT_TRUE(result) << c.name << ": " << describe(result.error());
      ASSERT_TRUE(*result) << c.name;
      EXPECT_EQ((*result)->version, "0.30.0") << c.name;
    }
    // Waits for the server to finish this answer before the next one, and shows that the
    // client stopped taking an endless body long before its end.
    const std::uint64_t sent = server().bytes_sent(kFeedPath);
    if (c.stream["size"] == kEndless) {
      EXPECT_LE(sent, kMostSent) << c.name << ": the check read on";
    }
  }
  // The refusals leave nothing behind that would spoil the next check.
  answer_feed({{"status", 200}, {"body", kManifest}});
  const auto next = check();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->version, "0.30.0");
}

TEST_F(CheckForUpdate, AcceptsAnyStatusFrom200To299) {
  answer_feed({{"status", 203}, {"body", kManifest}});
  const auto result = check();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->version, "0.30.0");
}

TEST_F(CheckForUpdate, FollowsARedirectToAnotherHttpsAddress) {
  server().set_routes({
      {std::string(kFeedPath),
       {{"status", 307}, {"headers", {{"Location", "/feeds/stable.json"}}}}},
      {"/feeds/stable.json", {{"status", 200}, {"body", kManifest}}},
  });
  const auto result = check();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->version, "0.30.0");
  EXPECT_EQ(requested_paths("https"),
            (std::vector<std::string>{std::string(kFeedPath), "/feeds/stable.json"}));
}

TEST_F(CheckForUpdate, RefusesARedirectToPlainHttp) {
  server().set_routes({
      {std::string(kFeedPath),
       {{"status", 302}, {"headers", {{"Location", server().http_origin() + "/feed.json"}}}}},
      {"/feed.json", {{"status", 200}, {"body", kManifest}}},
  });
  const auto result = check();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::transport_failure);
  EXPECT_TRUE(requested_paths("http").empty());
}

TEST_F(CheckForUpdate, NeverAsksAPlainHttpServer) {
  answer_feed({{"status", 200}, {"body", kManifest}});
  const std::string port = std::to_string(server().http_port());
  for (const std::string& origin : {"http://localhost:" + port, "http://127.0.0.1:" + port}) {
    const auto result = check_for_update(origin, appimage_facts());
    ASSERT_FALSE(result) << origin;
    EXPECT_EQ(result.error(), UpdateFailure::insecure_endpoint) << origin;
  }
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(CheckForUpdate, NeedsTheProgramFileBeforeAsking) {
  answer_feed({{"status", 200}, {"body", kManifest}});
  auto facts = appimage_facts();
  facts.program_file.reset();
  const auto result = check(facts);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::program_file_unknown);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(CheckForUpdate, RefusesAnOriginThatMakesNoUrl) {
  const auto result = check_for_update("https://exa mple.org", appimage_facts());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::bad_endpoint);
}

TEST_F(CheckForUpdate, ReportsATransportFailureWhenNoAnswerComes) {
  const test_support::RefusingPort dead;
  const auto result =
      check_for_update("https://127.0.0.1:" + std::to_string(dead.port()), appimage_facts());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::transport_failure);
}

TEST_F(CheckForUpdate, ReportsATransportFailureForAnUntrustedServer) {
  answer_feed({{"status", 200}, {"body", kManifest}});
  const ScopedEnv env({{"SSL_CERT_FILE", std::nullopt}});
  const auto result = check();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::transport_failure);
}

TEST_F(CheckForUpdate, UsesTheRunningProgramsFactsByDefault) {
  answer_feed({{"status", 200}, {"body", R"({"version": "99.0.0", "url": "https://dl.example/new",
                            "signature": "c2ln"})"}});
  const ScopedEnv env({{"APPIMAGE", "/opt/KRT.AppImage"}});
  const auto result = check_for_update(server().https_origin());
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->current_version, build::kVersion);
  EXPECT_EQ((*result)->program_file, "/opt/KRT.AppImage");
  EXPECT_EQ((*result)->package_format, parse_package_format(build::kPackageFormat));
  EXPECT_EQ((*result)->download_url, "https://dl.example/new");
}

}  // namespace
}  // namespace krt::updates
