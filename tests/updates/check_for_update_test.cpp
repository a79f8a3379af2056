/*
 * Runs the update check against a test server and then tests its steps one by one without a
 * server. The fixture's tests mostly set the feed's answer first, run the check over HTTPS, and
 * look at the outcome and at the requests the server recorded. The later tests build the feed's
 * address, fill in URL variables and choose an offer from a manifest held in a string. A result
 * has two layers: an UpdateFailure or a success, and within a success an optional that is empty
 * when there is nothing newer. Tests therefore check the outer layer before they look at the inner
 * one.
 */
#include "updates/check_for_update.h"

#include <gtest/gtest.h>

#include <chrono>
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

// The routes and the expected request paths share this spelling, so a check that asked for another
// path would not get the answer set for it.
constexpr std::string_view kFeedPath = "/api/desktop/update.json";

// The running version is 0.29.0, below the 0.30.0 of kManifest. Target, architecture and package
// format together make the platform key linux-x86_64-appimage.
InstallationFacts appimage_facts() {
  return {.current_version = *parse_semantic_version("0.29.0"),
          .target = "linux",
          .arch = "x86_64",
          .package_format = PackageFormat::appimage,
          .program_file = "/home/user/Applications/KRT.AppImage"};
}

// Both entries suit an AppImage on linux-x86_64. The general one comes first and has a different
// address and signature, so a test can tell which entry was taken.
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
  // The answer is an object with a status and, where wanted, a body, headers or a stream
  // description. A test that checks more than once calls this again before the next check.
  static void answer_feed(json answer) {
    server().set_routes({{std::string(kFeedPath), std::move(answer)}});
  }
  // Leaves out the limits argument, so the check runs with its default limits; tests that need
  // others call check_for_update themselves.
  static UpdateCheck check(const InstallationFacts& facts = appimage_facts()) {
    return check_for_update(server().https_origin(), facts);
  }
};

TEST_F(CheckForUpdate, OffersTheNewerVersionForThisInstallation) {
  answer_feed({{"status", 200}, {"body", kManifest}});
  const auto result = check();
  ASSERT_TRUE(result) << describe(result.error());
  ASSERT_TRUE(*result);
  // The first star takes the success out of the result, the second the offer out of the optional.
  // The two assertions before it make both valid.
  const AvailableUpdate& update = **result;
  // The manifest says "v0.30.0"; the offer carries the version without the leading v.
  EXPECT_EQ(update.version, "0.30.0");
  EXPECT_EQ(update.current_version, "0.29.0");
  EXPECT_EQ(update.notes, "Faster start.");
  // This is the address under the specific key, not the general entry's krt.tar.
  EXPECT_EQ(update.download_url, "https://dl.example/KRT.AppImage");
  EXPECT_EQ(update.signature, "YXBw");
  EXPECT_EQ(update.program_file, "/home/user/Applications/KRT.AppImage");
  EXPECT_EQ(update.package_format, PackageFormat::appimage);
  // The download trusts what the user trusted for this server, whichever is chosen by then.
  EXPECT_EQ(update.server_origin, server().https_origin());
}

TEST_F(CheckForUpdate, SendsOneGetForJsonWithTheUpdaterToken) {
  answer_feed({{"status", 204}});
  // A 204 counts as a successful check without an update, so the request can be examined without a
  // manifest.
  ASSERT_TRUE(check());
  const auto requests = server().requests();
  // Has to be an assertion that ends the test, because the lines after it index the first request.
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], kFeedPath);
  EXPECT_EQ(requests[0]["headers"]["accept"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"],
            "krt-desktop-updater/" + std::string(build::kVersion));
}

// Each answer is built so that one rule decides it. The 204 and 404 carry a manifest that would be
// an offer under a 200, which shows that the status decides before the body. The running version
// with an empty platform map gives no update rather than no_matching_platform, because versions
// are compared before an entry is looked up. The text/plain case shows that the content type is
// not a reason to refuse, and that a null platforms member does not spoil the manifest.
TEST_F(CheckForUpdate, TurnsEachAnswerIntoItsOutcome) {
  using Outcome = std::optional<UpdateFailure>;  // nothing: no update
  // Newer than the running version, but its one key is for deb while the facts describe an
  // AppImage.
  const std::string other_platform =
      R"({"version": "0.30.0", "platforms": {"linux-x86_64-deb": {"url": "https://a/",
          "signature": "s"}}})";
  // A manifest with arrays in a member it does not read, nested `levels` deep in all.
  const auto nested = [](const char* version, std::size_t levels) {
    // The object itself is the first level, so 64 levels are the object and 63 arrays in it. That
    // depth still parses; at 65 the manifest is refused even though its version, address and
    // signature would make an offer.
    return R"({"url": "https://a/", "signature": "s", "version": ")" + std::string(version) +
           R"(", "x": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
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
      {"the running version, nested 64 levels deep",
       {{"status", 200}, {"body", nested("0.29.0", 64)}},
       std::nullopt},
      {"a newer version, nested 65 levels deep",
       {{"status", 200}, {"body", nested("0.30.0", 65)}},
       UpdateFailure::bad_manifest},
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
    // An expected failure must be an error; otherwise the check must succeed with an empty
    // optional. An ASSERT that fails here ends the whole test, so later cases are not run.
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
  // 256 MiB, offered in full by the endless cases. A client that read to the end would take eight
  // times the 32 MiB allowed by kMostSent.
  constexpr std::uint64_t kEndless = std::uint64_t{256} << 20;
  // Far below what the endless answers offer; the rest of what the server managed to send
  // before the client went away sits in the system's socket buffers.
  constexpr std::uint64_t kMostSent = std::uint64_t{32} << 20;
  using Outcome = std::optional<UpdateFailure>;  // nothing: the offer of 0.30.0
  // The limit is inclusive: a body of exactly kManifestLimit bytes gives an offer and one more
  // byte is refused. Each size comes with an announced length, in chunks, or with neither, where
  // the end of the connection marks the end of the body. The bound must therefore hold on the
  // bytes received as well as on the announced length. The terabyte case announces 2^40 bytes
  // while the server has 256 MiB to send.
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
    // Drops the record of the previous case, so that the byte count read below belongs to this
    // one.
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
      // The padding is whitespace after a complete JSON value, so at the limit the manifest still
      // parses and gives its usual offer.
      ASSERT_TRUE(*result) << c.name;
      EXPECT_EQ((*result)->version, "0.30.0") << c.name;
    }
    // Waits for the server to finish this answer before the next one, and shows that the
    // client stopped taking an endless body long before its end.
    const std::uint64_t sent = server().bytes_sent(kFeedPath);
    // The other cases offer at most one byte over the limit, so the amount sent says nothing about
    // stopping early; it is compared for the endless ones.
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

// A feed that sends its manifest a few bytes at a time, far below the floor of a test's short
// limits, ends the check at the limit; the next check works as before.
TEST_F(CheckForUpdate, AFeedThatCrawlsIsATransportFailureAtItsLimit) {
  // Two bytes every 0.1 seconds are about 20 bytes a second, a fifth of the 100 required, and the
  // check gives up once that has lasted 2 seconds. The manifest of roughly 300 bytes would take
  // about 15 seconds at this pace, well inside the total of 30, so it is the speed limit and not
  // the total that ends the transfer.
  const TransferLimits limits{.connect = std::chrono::seconds(10),
                              .low_speed_bytes = 100,
                              .low_speed_time = std::chrono::seconds(2),
                              .total = std::chrono::seconds(30)};
  answer_feed(
      {{"status", 200},
       {"stream",
        {{"size", kManifest.size()}, {"prefix", kManifest}, {"piece", 2}, {"pause", 0.1}}}});
  // The steady clock does not jump when the system time is changed, so the measured span can be
  // compared with the limits.
  const auto started = std::chrono::steady_clock::now();
  const auto result = check_for_update(server().https_origin(), appimage_facts(), limits);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::transport_failure) << describe(result.error());
  // Ended by the limit on speed, with a margin for a busy machine.
  EXPECT_LT(took, limits.low_speed_time + std::chrono::seconds(10));

  // The same short limits are used again: they do not hinder a feed that answers at normal speed.
  answer_feed({{"status", 200}, {"body", kManifest}});
  const auto next = check_for_update(server().https_origin(), appimage_facts(), limits);
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->version, "0.30.0");
}

// The limits work side by side. A feed that stays just above 1024 bytes a second passes the speed
// limit however long it runs, and the total then ends it after 180 seconds, when about 180 KiB
// have arrived.
TEST(FeedLimits, EndAStalledFeedAndGiveTheLongestManifestMinutes) {
  using namespace std::chrono_literals;
  EXPECT_EQ(kFeedLimits.connect, 30s);
  EXPECT_EQ(kFeedLimits.low_speed_bytes, 1024U);
  EXPECT_EQ(kFeedLimits.low_speed_time, 60s);
  EXPECT_EQ(kFeedLimits.total, 3min);
}

// 203 stands for the successful statuses other than 200. Within this range 204 is different: it
// means no update, even with a body.
TEST_F(CheckForUpdate, AcceptsAnyStatusFrom200To299) {
  answer_feed({{"status", 203}, {"body", kManifest}});
  const auto result = check();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->version, "0.30.0");
}

TEST_F(CheckForUpdate, FollowsARedirectToAnotherHttpsAddress) {
  // The Location is a bare path and is resolved against the feed's address, so the second request
  // goes to the same HTTPS server.
  server().set_routes({
      {std::string(kFeedPath),
       {{"status", 307}, {"headers", {{"Location", "/feeds/stable.json"}}}}},
      {"/feeds/stable.json", {{"status", 200}, {"body", kManifest}}},
  });
  const auto result = check();
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->version, "0.30.0");
  // The server's record must show both requests in this order, the feed path and then the target.
  EXPECT_EQ(requested_paths("https"),
            (std::vector<std::string>{std::string(kFeedPath), "/feeds/stable.json"}));
}

TEST_F(CheckForUpdate, RefusesARedirectToPlainHttp) {
  // The plain HTTP address would serve a valid, newer manifest, so following the redirect would
  // end in an offer and not in a failure.
  server().set_routes({
      {std::string(kFeedPath),
       {{"status", 302}, {"headers", {{"Location", server().http_origin() + "/feed.json"}}}}},
      {"/feed.json", {{"status", 200}, {"body", kManifest}}},
  });
  const auto result = check();
  ASSERT_FALSE(result);
  // The starting address was HTTPS, so this counts as a failure of the transfer; insecure_endpoint
  // is for an origin that is not HTTPS to begin with.
  EXPECT_EQ(result.error(), UpdateFailure::transport_failure);
  // The failure alone would not show when the redirect was refused; the empty list shows that no
  // request went out over plain HTTP.
  EXPECT_TRUE(requested_paths("http").empty());
}

// Loopback hosts get no exception from the HTTPS rule, neither by name nor by address. The origin
// is refused before a connection is made, so the server records nothing.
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
  // Everything else in the facts would lead to an offer. Without a program file the check stops
  // before it sends a request, as the empty record shows.
  facts.program_file.reset();
  const auto result = check(facts);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::program_file_unknown);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(CheckForUpdate, RefusesAnOriginThatMakesNoUrl) {
  // A space is not allowed in a host name, so no URL comes of it. The answer is bad_endpoint and
  // not transport_failure, because the check ends before it tries to connect.
  const auto result = check_for_update("https://exa mple.org", appimage_facts());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::bad_endpoint);
}

TEST_F(CheckForUpdate, ReportsATransportFailureWhenNoAnswerComes) {
  const test_support::RefusingPort dead;
  // The address is valid HTTPS, so it passes the endpoint checks and the failure comes from the
  // connection itself.
  const auto result =
      check_for_update("https://127.0.0.1:" + std::to_string(dead.port()), appimage_facts());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::transport_failure);
}

TEST_F(CheckForUpdate, ReportsATransportFailureForAnUntrustedServer) {
  answer_feed({{"status", 200}, {"body", kManifest}});
  // With nullopt the variable is taken out of the environment while env lives. The client then no
  // longer trusts the test server's certificate, and a feed that would otherwise give an offer
  // fails in the TLS handshake.
  const ScopedEnv env({{"SSL_CERT_FILE", std::nullopt}});
  const auto result = check();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), UpdateFailure::transport_failure);
}

TEST_F(CheckForUpdate, UsesTheRunningProgramsFactsByDefault) {
  // Version 99.0.0 is meant to lie above whatever this build calls itself. The manifest has no
  // platform map, so its top-level address and signature apply to every package format.
  answer_feed({{"status", 200}, {"body", R"({"version": "99.0.0", "url": "https://dl.example/new",
                            "signature": "c2ln"})"}});
  // The AppImage runtime sets APPIMAGE to the path of the image file, and the default facts take
  // the program file from it.
  const ScopedEnv env({{"APPIMAGE", "/opt/KRT.AppImage"}});
  const auto result = check_for_update(server().https_origin());
  ASSERT_TRUE(result && *result);
  // Compared with the build's own constants, so the expectations move along with the version and
  // package format being built.
  EXPECT_EQ((*result)->current_version, build::kVersion);
  EXPECT_EQ((*result)->program_file, "/opt/KRT.AppImage");
  EXPECT_EQ((*result)->package_format, parse_package_format(build::kPackageFormat));
  EXPECT_EQ((*result)->download_url, "https://dl.example/new");
}

// Ports and bracketed IPv6 addresses are kept, and a host with non-ASCII letters comes out in its
// ASCII form: "bücher" turns into "xn--bcher-kva". The literal is split after \xbc because the c
// of "cher" would otherwise be read as another hex digit.
TEST(UpdateEndpoint, JoinsTheFeedPathToHttpsOrigins) {
  struct {
    const char* origin;
    const char* expected;
  } cases[] = {
      {"https://krt.example.org", "https://krt.example.org/api/desktop/update.json"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/api/desktop/update.json"},
      {"https://[::1]:9000", "https://[::1]:9000/api/desktop/update.json"},
      {"https://b\xc3\xbc"
       "cher.example",
       "https://xn--bcher-kva.example/api/desktop/update.json"},
  };
  for (const auto& c : cases) {
    const auto url = parse_update_endpoint(c.origin);
    ASSERT_TRUE(url) << c.origin;
    EXPECT_EQ(url->href(), c.expected);
  }
}

// Two kinds of refusal are kept apart. An origin that parses but has a scheme other than HTTPS is
// insecure_endpoint, in upper case and for loopback hosts too. An origin that gives no absolute
// URL is bad_endpoint, as with a missing scheme or port 99999, which is above the highest port
// 65535.
TEST(UpdateEndpoint, RefusesOriginsThatGiveNoSecureAbsoluteUrl) {
  struct {
    const char* origin;
    UpdateFailure expected;
  } cases[] = {
      {"http://localhost:8080", UpdateFailure::insecure_endpoint},
      {"http://127.0.0.1", UpdateFailure::insecure_endpoint},
      {"HTTP://krt.example.org", UpdateFailure::insecure_endpoint},
      {"ftp://krt.example.org", UpdateFailure::insecure_endpoint},
      {"", UpdateFailure::bad_endpoint},
      {"krt.example.org", UpdateFailure::bad_endpoint},
      {"https://krt.example.org:99999", UpdateFailure::bad_endpoint},
      {"https://exa mple.org", UpdateFailure::bad_endpoint},
  };
  for (const auto& c : cases) {
    const auto url = parse_update_endpoint(c.origin);
    ASSERT_FALSE(url) << c.origin;
    EXPECT_EQ(url.error(), c.expected) << c.origin << ": " << describe(url.error());
  }
}

// A plus sign has to be encoded because many servers read it as a space in a query. Non-ASCII
// characters are encoded byte by byte, so "é" gives %C3%A9. The control character case passes its
// length of 4, since a plain C string would end at the zero byte after the "a".
TEST(UpdateEndpoint, PercentEncodesControlsPlusAndNonAsciiInTheVersion) {
  struct {
    std::string input;
    const char* expected;
  } cases[] = {
      {"0.29.0", "0.29.0"},
      {"0.29.0+build.5", "0.29.0%2Bbuild.5"},
      {"1.0.0-rc.1+a+b", "1.0.0-rc.1%2Ba%2Bb"},
      {std::string("a\x00\x1f\x7f", 4), "a%00%1F%7F"},
      {"\xc3\xa9 ~{}", "%C3%A9 ~{}"},  // space and other ASCII stay as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode_version(c.input), c.expected) << c.input;
  }
}

TEST(UpdateEndpoint, SubstitutesVariablesInPathAndQuery) {
  const InstallationFacts facts{.current_version = *parse_semantic_version("0.29.0+build.5"),
                                .target = "linux",
                                .arch = "x86_64",
                                .package_format = PackageFormat::deb,
                                .program_file = std::nullopt};
  // Differs from the facts above in having an unknown package format, for which the variable gives
  // the word "unknown" and not an empty value.
  const InstallationFacts unknown{.current_version = *parse_semantic_version("0.29.0"),
                                  .target = "linux",
                                  .arch = "x86_64",
                                  .package_format = PackageFormat::unknown,
                                  .program_file = std::nullopt};
  struct {
    const char* name;
    const char* url;  // the form a parsed URL serialises to
    const InstallationFacts* facts;
    const char* expected;
  } cases[] = {
      {"the fixed feed path has no variables", "https://a.example/api/desktop/update.json", &facts,
       "https://a.example/api/desktop/update.json"},
      {"path spellings",
       "https://a.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
       "%7B%7Bbundle_type%7D%7D",
       &facts, "https://a.example/linux/x86_64/0.29.0%2Bbuild.5/deb"},
      {"query spellings", "https://a.example/u?v={{current_version}}&t={{target}}-{{arch}}", &facts,
       "https://a.example/u?v=0.29.0%2Bbuild.5&t=linux-x86_64"},
      {"every occurrence", "https://a.example/{{arch}}?a={{arch}}&b={{arch}}", &facts,
       "https://a.example/x86_64?a=x86_64&b=x86_64"},
      {"unknown package format", "https://a.example/?f={{bundle_type}}", &unknown,
       "https://a.example/?f=unknown"},
      {"other braces stay", "https://a.example/?x={{other}}&y={target}", &facts,
       "https://a.example/?x={{other}}&y={target}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitute_url_variables(c.url, *c.facts), c.expected) << c.name;
  }
}

// The program file is set for every format, because offer dereferences it without a check.
InstallationFacts facts_for(PackageFormat format) {
  return {.current_version = *parse_semantic_version("0.29.0"),
          .target = "linux",
          .arch = "x86_64",
          .package_format = format,
          .program_file = "/opt/krt/KRT.AppImage"};
}

UpdateManifest manifest_for(const char* body) {
  auto manifest = read_update_manifest(body);
  // The message is evaluated only when the expectation fails, so error() is not called on a
  // manifest that was read. The helper returns a value and cannot stop the test; on failure it
  // records the error and goes on with an empty manifest.
  EXPECT_TRUE(manifest) << manifest.error();
  return manifest ? std::move(*manifest) : UpdateManifest{};
}

// Runs the last step of the check alone: the body is parsed and compared with facts for version
// 0.29.0, without a server or an endpoint.
UpdateCheck offer(const char* body, PackageFormat format) {
  const auto facts = facts_for(format);
  return offer_from_manifest(manifest_for(body), facts, *facts.program_file);
}

// The lookup tries target, architecture and format first, then target and architecture alone; the
// order of the entries in the manifest does not matter. An unknown format skips the first step, so
// even a key that ends in "-unknown" is not taken. Keys are compared with their case, which is why
// "linux-x86_64-DEB" does not serve a deb installation.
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
    // The version is newer in each case, so the result depends on the platform map alone.
    const std::string body =
        std::string(R"({"version": "0.30.0", "platforms": )") + c.platforms + "}";
    const auto result = offer(body.c_str(), c.format);
    if (c.expected_url) {
      ASSERT_TRUE(result && *result) << c.name;
      EXPECT_EQ((*result)->download_url, *c.expected_url) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), UpdateFailure::no_matching_platform) << c.name;
    }
  }
}

// The running version is 0.29.0. A pre-release ranks below its release, so 0.29.0-rc.1 is older
// while 0.30.0-rc.1 is newer. Build metadata decides between otherwise equal versions: 0.29.0+1
// counts as newer, but 0.1.0+build.9 does not, because its numbers are compared first. Leading v
// letters are dropped, even two of them.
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
    // no_matching_platform serves as the sign that the version was accepted as newer, since the
    // lookup comes after that comparison.
    if (c.newer) {
      ASSERT_FALSE(result) << c.offered;
      EXPECT_EQ(result.error(), UpdateFailure::no_matching_platform) << c.offered;
    } else {
      ASSERT_TRUE(result) << c.offered;
      EXPECT_EQ(*result, std::nullopt) << c.offered;
    }
  }
}

// Notes made of whitespace are passed on unchanged, neither trimmed nor treated as missing. The
// manifest has no platform map, so the top-level address and signature fill the offer.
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

// Absent notes stay an empty optional, which a caller can tell from notes that are present but
// blank.
TEST(OfferFromManifest, LeavesNotesAbsentWhenTheManifestHasNone) {
  const auto result =
      offer(R"({"version": "0.30.0", "url": "https://a/", "signature": "s"})", PackageFormat::deb);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->notes, std::nullopt);
  EXPECT_EQ((*result)->package_format, PackageFormat::deb);
}

}  // namespace
}  // namespace krt::updates
