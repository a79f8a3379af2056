#include "updates/https_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file_io.h"
#include "chunked_body.h"
#include "feed_server_test_base.h"
#include "refusing_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_process.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;
using nlohmann::json;
using test_support::chunked;
using test_support::kKiB;
using test_support::kMiB;
using test_support::RefusingPort;

class HttpsClient : public test_support::FeedServerTest {
 protected:
  static std::expected<HttpsResponse, std::string> get(const std::string& url) {
    return https_get({.url = url, .accept = "text/x-test", .user_agent = "krt-test/1.0"});
  }
  static std::string https(std::string_view path) {
    return server().https_origin() + std::string(path);
  }
};

TEST_F(HttpsClient, ReadsTheWholeBodyAndSendsTheGivenHeaders) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "hello, updater"}}}});
  const auto response = get(https("/file"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hello, updater");
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["headers"]["accept"], "text/x-test");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "krt-test/1.0");
  EXPECT_FALSE(requests[0]["headers"].contains("cookie"));
}

TEST_F(HttpsClient, GivesTheStatusButNoBodyOfOtherAnswers) {
  for (const int status : {204, 201, 299, 304, 404, 410, 500, 503}) {
    server().set_routes({{"/file", {{"status", status}, {"body", "the body"}}}});
    const auto response = get(https("/file"));
    ASSERT_TRUE(response) << status << ": " << response.error();
    EXPECT_EQ(response->status, status);
    const bool readable = status != 204 && status >= 200 && status <= 299;
    EXPECT_EQ(response->body, readable ? "the body" : "") << status;
  }
}

TEST_F(HttpsClient, FollowsRedirectsToHttpsAddresses) {
  server().set_routes({
      {"/relative", {{"status", 302}, {"headers", {{"Location", "/absolute"}}}}},
      {"/absolute", {{"status", 301}, {"headers", {{"Location", https("/file")}}}}},
      {"/file", {{"status", 200}, {"body", "arrived"}}},
  });
  const auto response = get(https("/relative"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  EXPECT_EQ(requested_paths("https"),
            (std::vector<std::string>{"/relative", "/absolute", "/file"}));
}

TEST_F(HttpsClient, RefusesRedirectsToPlainHttp) {
  server().set_routes({
      {"/moved", {{"status", 302}, {"headers", {{"Location", server().http_origin() + "/file"}}}}},
      {"/file", {{"status", 200}, {"body", "plain text"}}},
  });
  const auto response = get(https("/moved"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("Protocol \"http\""), std::string::npos) << response.error();
  EXPECT_EQ(requested_paths("https"), std::vector<std::string>{"/moved"});
  EXPECT_TRUE(requested_paths("http").empty());
}

TEST_F(HttpsClient, RefusesPlainHttpAddresses) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "plain text"}}}});
  const auto response = get(server().http_origin() + "/file");
  ASSERT_FALSE(response);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(HttpsClient, TrustsOnlyKnownCertificateAuthorities) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "secret"}}}});
  const ScopedEnv env({{"SSL_CERT_FILE", std::nullopt}});
  const auto response = get(https("/file"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(HttpsClient, TakesCertificateAuthoritiesFromSslCertDir) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "by directory"}}}});
  const krt::testing::TempDir directory;
  std::filesystem::copy_file(server().ca_file(), directory / "test-ca.pem");
  ASSERT_EQ(test_support::run_program({"openssl", "rehash", directory.path().string()}), 0);
  const ScopedEnv env(
      {{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", directory.path().string()}});
  const auto response = get(https("/file"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, "by directory");
}

TEST_F(HttpsClient, ChecksTheHostName) {
  // The test certificate names 127.0.0.1 only.
  server().set_routes({{"/file", {{"status", 200}, {"body", "secret"}}}});
  const std::string origin = server().https_origin();
  const auto response = get("https://localhost" + origin.substr(origin.rfind(':')) + "/file");
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("localhost"), std::string::npos) << response.error();
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(HttpsClient, HonoursTheProxyVariables) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "through the proxy"}}}});
  const std::string proxy = server().http_origin();
  const std::string target = server().https_origin().substr(std::string("https://").size());
  for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    server().forget_requests();
    const ScopedEnv env({{variable, proxy}});
    const auto response = get(https("/file"));
    ASSERT_TRUE(response) << variable << ": " << response.error();
    EXPECT_EQ(response->body, "through the proxy");
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2U) << variable;
    EXPECT_EQ(requests[0]["server"], "http");
    EXPECT_EQ(requests[0]["method"], "CONNECT");
    EXPECT_EQ(requests[0]["path"], target);
    EXPECT_EQ(requests[1]["server"], "https");
    EXPECT_EQ(requests[1]["path"], "/file");
  }
}

TEST_F(HttpsClient, GoesDirectToHostsListedInNoProxy) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "direct"}}}});
  const RefusingPort dead;
  for (const char* variable : {"no_proxy", "NO_PROXY"}) {
    server().forget_requests();
    const ScopedEnv env({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(dead.port())},
                         {variable, "127.0.0.1"}});
    const auto response = get(https("/file"));
    ASSERT_TRUE(response) << variable << ": " << response.error();
    EXPECT_EQ(requested_paths("http"), std::vector<std::string>{});
  }
}

TEST_F(HttpsClient, FailsWhenTheProxyCannotBeReached) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "direct"}}}});
  const RefusingPort dead;
  const ScopedEnv env({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(dead.port())}});
  EXPECT_FALSE(get(https("/file")));
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(HttpsClient, FailsWhenNobodyAnswers) {
  const RefusingPort dead;
  const auto response = get("https://127.0.0.1:" + std::to_string(dead.port()) + "/file");
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("onnect"), std::string::npos) << response.error();
}

TEST_F(HttpsClient, FailsWhenTheBodyEndsEarly) {
  server().set_routes(
      {{"/file",
        {{"status", 200}, {"body", "announced in full, sent in part"}, {"cut_after", 9}}}});
  const auto response = get(https("/file"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("bytes remaining"), std::string::npos) << response.error();
}

TEST_F(HttpsClient, HandsTheBodyToATargetWithTheAnnouncedLength) {
  const std::string body(70000, 'b');
  struct {
    const char* name;
    json answer;
    std::optional<std::uint64_t> announced;
  } cases[] = {
      {"with a length", {{"status", 200}, {"body", body}}, body.size()},
      // The server's length header then counts the coded text; the client ignores it.
      {"chunked, no length",
       {{"status", 200},
        {"body", chunked(body, 1000)},
        {"headers", {{"Transfer-Encoding", "chunked"}}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    server().set_routes({{"/file", c.answer}});
    std::optional<std::uint64_t> announced;
    int announcements = 0;
    std::string received;
    const BodyTarget target{.announced_length =
                                [&](std::uint64_t length) {
                                  announced = length;
                                  ++announcements;
                                },
                            .take =
                                [&](std::string_view piece) {
                                  received += piece;
                                  return true;
                                }};
    const auto response =
        https_get({.url = https("/file"), .accept = "text/x-test", .user_agent = "t/1"}, target);
    ASSERT_TRUE(response) << c.name << ": " << response.error();
    EXPECT_EQ(response->status, 200) << c.name;
    EXPECT_TRUE(response->body.empty()) << c.name;
    EXPECT_EQ(received, body) << c.name;
    EXPECT_EQ(announced, c.announced) << c.name;
    EXPECT_LE(announcements, 1) << c.name;
  }
}

TEST_F(HttpsClient, EndsTheRequestWhenTheTargetCannotKeepTheBody) {
  server().set_routes({{"/file", {{"status", 200}, {"body", std::string(100000, 'x')}}}});
  std::size_t offered = 0;
  const BodyTarget target{.announced_length = {}, .take = [&](std::string_view piece) {
                            offered += piece.size();
                            return false;
                          }};
  const auto response =
      https_get({.url = https("/file"), .accept = "text/x-test", .user_agent = "t/1"}, target);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "the body does not fit into memory");
  EXPECT_GT(offered, 0U);
  EXPECT_LT(offered, 100000U);
}

// Limits short enough for a test. Every slow server below would take half a minute or more
// to finish without them.
constexpr TransferLimits kShortLimits{.connect = std::chrono::seconds(2),
                                      .low_speed_bytes = 100,
                                      .low_speed_time = std::chrono::seconds(3),
                                      .total = std::chrono::seconds(6)};

TEST_F(HttpsClient, EndsARequestASlowServerDragsOutAtItsLimitAndTheNextOneWorks) {
  using std::chrono::seconds;
  const test_support::SilentPort silent;
  const auto slow_body = [](int piece, double pause) {
    return json{{"status", 200},
                {"stream", {{"size", 30 * 1000}, {"piece", piece}, {"pause", pause}}}};
  };
  struct {
    const char* name;
    std::string url;
    json answer;
    std::chrono::milliseconds limit;  // the limit that ends the request
  } cases[] = {
      {"no TLS handshake after the connection",
       "https://127.0.0.1:" + std::to_string(silent.port()) + "/slow", json::object(),
       kShortLimits.connect},
      {"a byte a second", https("/slow"), slow_body(1, 1.0), kShortLimits.low_speed_time},
      {"500 bytes a second, past the total", https("/slow"), slow_body(50, 0.1),
       kShortLimits.total},
  };
  for (const auto& c : cases) {
    server().set_routes({{"/slow", c.answer}, {"/file", {{"status", 200}, {"body", "next"}}}});
    const auto started = std::chrono::steady_clock::now();
    const auto response = https_get(
        {.url = c.url, .accept = "text/x-test", .user_agent = "t/1", .limits = kShortLimits});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response) << c.name;
    // The limit ended it, not the server; the margins are for a busy machine and for the
    // library's own clock, which may end a request a moment before the limit by ours.
    EXPECT_LT(took, c.limit + seconds(10)) << c.name << ": " << response.error();
    EXPECT_GE(took, c.limit - std::chrono::milliseconds(250)) << c.name << ": " << response.error();
    // The next request, with the usual limits, is not hurt by the one that was cut off.
    const auto next =
        https_get({.url = https("/file"), .accept = "text/x-test", .user_agent = "t/1"});
    ASSERT_TRUE(next) << c.name << ": " << next.error();
    EXPECT_EQ(next->body, "next") << c.name;
  }
}

TEST(TransferLimits, NoHonestServerComesNearTheDefaults) {
  using namespace std::chrono_literals;
  const TransferLimits every_request;
  EXPECT_EQ(every_request.connect, 30s);
  EXPECT_EQ(every_request.low_speed_bytes, 1024U);
  EXPECT_EQ(every_request.low_speed_time, 60s);
  EXPECT_EQ(every_request.total, 0s);
  const HttpsRequest request;
  EXPECT_EQ(request.limits.connect, every_request.connect);
  EXPECT_EQ(request.limits.low_speed_bytes, every_request.low_speed_bytes);
  EXPECT_EQ(request.limits.low_speed_time, every_request.low_speed_time);
  EXPECT_EQ(request.limits.total, every_request.total);
}

// The update file received into memory.

TEST(FileReceiver, KeepsEveryByteAndTakesTheirDigest) {
  // The digest is taken on a second thread for large announced bodies, as the pieces arrive
  // otherwise, and on the receiving thread after the buffer had to grow.
  struct {
    const char* name;
    std::optional<std::uint64_t> announced;
    std::size_t size;
    std::size_t piece;
  } cases[] = {
      {"large, announced exactly", 24 * kMiB, 24 * kMiB, 16 * kKiB},
      {"large, announced exactly, odd pieces", 9 * kMiB + 3, 9 * kMiB + 3, 16 * kKiB - 5},
      {"large, announced shorter: grows in the middle", 6 * kMiB, 15 * kMiB + 1, 16 * kKiB},
      {"large, announced longer", 32 * kMiB, 5 * kMiB, 64 * kKiB},
      {"large, nothing announced", std::nullopt, 12 * kMiB + 9, 16 * kKiB},
      {"small, announced", 5000, 5000, 1000},
      {"small, nothing announced", std::nullopt, 999, 7},
      {"empty", std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    const std::string body = test_support::patterned_body(c.size);
    for (const bool take_digest : {true, false}) {
      FileReceiver receiver(take_digest);
      if (c.announced) {
        receiver.announced_length(*c.announced);
      }
      for (std::size_t at = 0; at < body.size(); at += c.piece) {
        ASSERT_TRUE(receiver.take(std::string_view(body).substr(at, c.piece))) << c.name;
      }
      const auto digest = receiver.finish_digest();
      EXPECT_TRUE(receiver.bytes() == body) << c.name;
      ASSERT_EQ(digest.has_value(), take_digest) << c.name;
      if (digest) {
        EXPECT_EQ(*digest, blake2b_digest(body)) << c.name;
      }
    }
  }
}

TEST(FileReceiver, EndsItsFollowerWhenDroppedEarly) {
  // A download that fails half-way drops the receiver without finishing it.
  const std::string body = test_support::patterned_body(2 * kMiB);
  FileReceiver receiver(true);
  receiver.announced_length(64 * kMiB);
  ASSERT_TRUE(receiver.take(body));
  EXPECT_TRUE(receiver.bytes() == body);
}

}  // namespace
}  // namespace krt::updates

namespace krt::updates {
namespace {

// A certificate the user trusted for a server the system does not vouch for: here the system
// trusts only an unrelated certificate, so the test authority's server is refused until its
// certificate (or its authority) is the trusted one.
class TrustedCertificate : public HttpsClient {
 protected:
  void SetUp() override {
    HttpsClient::SetUp();
    const auto unrelated = (m_directory.path() / "unrelated.pem").string();
    ASSERT_EQ(test_support::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-noenc", "-keyout",
                                         (m_directory.path() / "unrelated.key").string(), "-out",
                                         unrelated, "-days", "2", "-subj", "/CN=127.0.0.1",
                                         "-addext", "subjectAltName=IP:127.0.0.1"}),
              0);
    m_unrelated = read(unrelated);
  }

  static std::string read(const std::filesystem::path& path) {
    const auto text = base::read_file(path);
    return text ? *text : std::string();
  }

  krt::testing::TempDir m_directory;
  std::string m_unrelated;
};

TEST_F(TrustedCertificate, AcceptsOnlyTheServerHoldingIt) {
  const std::string server_pem = read(server().directory() / "server.pem");
  const std::string authority_pem = read(server().ca_file());
  ASSERT_FALSE(server_pem.empty());
  const auto port = server().https_origin().substr(server().https_origin().rfind(':'));
  struct {
    const char* name;
    bool system_trusts_server;
    std::string trusted;
    std::string url;
    bool accepted;
  } cases[] = {
      {"nothing trusted", false, "", https("/file"), false},
      {"the server's own certificate", false, server_pem, https("/file"), true},
      {"the server's authority", false, authority_pem, https("/file"), true},
      {"an unrelated certificate", false, m_unrelated, https("/file"), false},
      {"the server's certificate, under a name it does not bear", false, server_pem,
       "https://localhost" + port + "/file", false},
      {"not a certificate", false, "-----BEGIN CERTIFICATE-----\nnonsense\n", https("/file"),
       false},
      {"the system trusts the server, an unrelated one trusted too", true, m_unrelated,
       https("/file"), true},
  };
  server().set_routes({{"/file", {{"status", 200}, {"body", "pinned"}}}});
  for (const auto& c : cases) {
    const krt::testing::ScopedEnv system_trust(
        {{"SSL_CERT_FILE", c.system_trusts_server
                               ? server().ca_file().string()
                               : (m_directory.path() / "unrelated.pem").string()}});
    const auto response = https_get({.url = c.url,
                                     .accept = "text/x-test",
                                     .user_agent = "t/1",
                                     .trusted_certificate = c.trusted});
    EXPECT_EQ(response.has_value(), c.accepted)
        << c.name << ": " << (response ? "accepted" : response.error());
    if (response && c.accepted) {
      EXPECT_EQ(response->body, "pinned") << c.name;
    }
  }
}

}  // namespace
}  // namespace krt::updates
