/*
 * Sends real requests through https_get to local servers and checks the result from both ends: the
 * status, body or error text the client returns, and the requests the server recorded. A typical
 * test sets the routes, changes the environment if it needs to, makes the request and then reads
 * the record back. Routes, recorded requests and environment variables are shared state, so the
 * fixtures reset them before each test, and tests that loop over cases set them again for each
 * case. The tests of FileReceiver, TransferLimits and public_key_pin use no server and call the
 * code directly.
 */
#include "updates/https_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

// Shorthands over the shared server. The base class has already pointed SSL_CERT_FILE at the test
// authority and cleared the proxy variables, so a plain get() succeeds unless a test changes one
// of these.
class HttpsClient : public test_support::FeedServerTest {
 protected:
  // Leaves the limits at their defaults and passes neither a trusted certificate nor a body
  // target. Tests that need one of these call https_get themselves.
  static std::expected<HttpsResponse, std::string> get(const std::string& url) {
    return https_get({.url = url, .accept = "text/x-test", .user_agent = "krt-test/1.0"});
  }
  // The path is appended straight after the port, so it must begin with a slash.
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
  // This has to be fatal, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "GET");
  // The record is looked up by lower-case header names.
  EXPECT_EQ(requests[0]["headers"]["accept"], "text/x-test");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "krt-test/1.0");
  EXPECT_FALSE(requests[0]["headers"].contains("cookie"));
}

TEST_F(HttpsClient, GivesTheStatusButNoBodyOfOtherAnswers) {
  // The list holds both sides of the upper edge of the success range, 299 and 304, and 204, the
  // success status that stands for an answer without content. The server is given the same body
  // for every status, so an empty result comes from the status alone.
  for (const int status : {204, 201, 299, 304, 404, 410, 500, 503}) {
    server().set_routes({{"/file", {{"status", status}, {"body", "the body"}}}});
    const auto response = get(https("/file"));
    ASSERT_TRUE(response) << status << ": " << response.error();
    EXPECT_EQ(response->status, status);
    // For 299 this is true and "the body" is expected. For 304 it fails the upper bound, and for
    // 204 the first condition, so both expect an empty body while the request itself still counts
    // as answered.
    const bool readable = status != 204 && status >= 200 && status <= 299;
    EXPECT_EQ(response->body, readable ? "the body" : "") << status;
  }
}

TEST_F(HttpsClient, FollowsRedirectsToHttpsAddresses) {
  // The first hop is a bare path, which has to be resolved against the address that sent it, and
  // the second is a full address. Both forms are thus followed within one request.
  server().set_routes({
      {"/relative", {{"status", 302}, {"headers", {{"Location", "/absolute"}}}}},
      {"/absolute", {{"status", 301}, {"headers", {{"Location", https("/file")}}}}},
      {"/file", {{"status", 200}, {"body", "arrived"}}},
  });
  const auto response = get(https("/relative"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  // The exact list shows that each hop was requested once and in order, which the final body alone
  // would not.
  EXPECT_EQ(requested_paths("https"),
            (std::vector<std::string>{"/relative", "/absolute", "/file"}));
}

TEST_F(HttpsClient, EndsARedirectLoop) {
  server().set_routes({{"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}}});
  const auto response = get(https("/loop"));
  ASSERT_FALSE(response);
  // Only a word of the message is compared, enough to tell the redirect limit from a connection or
  // certificate failure.
  EXPECT_NE(response.error().find("redirects"), std::string::npos) << response.error();
  // The first request and ten redirects.
  EXPECT_EQ(requested_paths("https"), std::vector<std::string>(11, "/loop"));
}

TEST_F(HttpsClient, RefusesRedirectsToPlainHttp) {
  // The plain HTTP server could answer /file, so the request fails because of the scheme and not
  // because the target is missing.
  server().set_routes({
      {"/moved", {{"status", 302}, {"headers", {{"Location", server().http_origin() + "/file"}}}}},
      {"/file", {{"status", 200}, {"body", "plain text"}}},
  });
  const auto response = get(https("/moved"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("Protocol \"http\""), std::string::npos) << response.error();
  EXPECT_EQ(requested_paths("https"), std::vector<std::string>{"/moved"});
  // The refusal has to come before anything is sent in the clear, so the plain server must have no
  // record at all.
  EXPECT_TRUE(requested_paths("http").empty());
}

TEST_F(HttpsClient, RefusesPlainHttpAddresses) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "plain text"}}}});
  const auto response = get(server().http_origin() + "/file");
  ASSERT_FALSE(response);
  // Both servers write to the same record, so an empty one rules out a request over either scheme.
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(HttpsClient, TrustsOnlyKnownCertificateAuthorities) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "secret"}}}});
  // The fixture has already unset SSL_CERT_DIR. Unsetting the file as well leaves nothing in the
  // environment that names the test authority.
  const ScopedEnv env({{"SSL_CERT_FILE", std::nullopt}});
  const auto response = get(https("/file"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("certificate"), std::string::npos) << response.error();
  // Certificate checks belong to the TLS handshake, which precedes the HTTP request. A recorded
  // request would mean that path and headers had gone to a server that was not verified.
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(HttpsClient, TakesCertificateAuthoritiesFromSslCertDir) {
  server().set_routes({{"/file", {{"status", 200}, {"body", "by directory"}}}});
  const krt::testing::TempDir directory;
  std::filesystem::copy_file(server().ca_file(), directory / "test-ca.pem");
  // OpenSSL finds certificates in a directory by file names made from a hash of the subject.
  // Without this step the copied file would be there but would not be found.
  ASSERT_EQ(test_support::run_program({"openssl", "rehash", directory.path().string()}), 0);
  // The file variable is unset so that only the directory can supply the authority. Otherwise the
  // fixture's setting would let the request succeed without it.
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
  // Without its scheme the origin is host and port, the form in which a CONNECT request names its
  // target.
  const std::string target = server().https_origin().substr(std::string("https://").size());
  // The fixture has unset every one of these, so each pass shows that the one variable works by
  // itself.
  for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    // The count of two below is for one pass, so the requests of the pass before must go first.
    server().forget_requests();
    const ScopedEnv env({{variable, proxy}});
    const auto response = get(https("/file"));
    ASSERT_TRUE(response) << variable << ": " << response.error();
    EXPECT_EQ(response->body, "through the proxy");
    const auto requests = server().requests();
    // One request through the proxy leaves two records: the CONNECT seen by the plain server, then
    // the GET that reaches the HTTPS server through the tunnel.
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
  // The proxy address leads nowhere, so the request can succeed only if the exception for the host
  // is honoured.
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
  // The HTTPS server is up and has the answer, so an empty record shows that the client did not
  // fall back to a direct connection when the proxy failed.
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(HttpsClient, FailsWhenNobodyAnswers) {
  const RefusingPort dead;
  const auto response = get("https://127.0.0.1:" + std::to_string(dead.port()) + "/file");
  ASSERT_FALSE(response);
  // The missing first letter makes the search match both "Connect" and "connect".
  EXPECT_NE(response.error().find("onnect"), std::string::npos) << response.error();
}

TEST_F(HttpsClient, FailsWhenTheBodyEndsEarly) {
  // The body is 31 bytes long and the cut comes at 9, so the connection ends before the announced
  // length is reached. The client must report that as an error and not hand over the short text as
  // a complete answer.
  server().set_routes(
      {{"/file",
        {{"status", 200}, {"body", "announced in full, sent in part"}, {"cut_after", 9}}}});
  const auto response = get(https("/file"));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("bytes remaining"), std::string::npos) << response.error();
}

TEST_F(HttpsClient, HandsTheBodyToATargetWithTheAnnouncedLength) {
  // Long enough for the chunked case to be made of many parts: in pieces of 1000 bytes it becomes
  // 70 chunks, each headed "3e8", and then the closing chunk of size zero.
  const std::string body(70000, 'b');
  struct {
    const char* name;
    json answer;
    // Nothing here means that the target must not be told a length at all, which is different from
    // being told zero.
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
    // These start afresh in each pass, so a length announced in the first case cannot pass for one
    // in the second.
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
                                  // True asks for the next piece. The test after this one returns
                                  // false to stop the transfer.
                                  return true;
                                }};
    const auto response =
        https_get({.url = https("/file"), .accept = "text/x-test", .user_agent = "t/1"}, target);
    ASSERT_TRUE(response) << c.name << ": " << response.error();
    EXPECT_EQ(response->status, 200) << c.name;
    // The pieces went to the target, so the response carries the status but no second copy of the
    // body.
    EXPECT_TRUE(response->body.empty()) << c.name;
    EXPECT_EQ(received, body) << c.name;
    // In the chunked case this fails if the client passes on the length of the coded text, which
    // is larger than the 70000 bytes that arrive.
    EXPECT_EQ(announced, c.announced) << c.name;
    // One announcement is expected with a length and none without, so the bound covers both cases.
    EXPECT_LE(announcements, 1) << c.name;
  }
}

TEST_F(HttpsClient, EndsTheRequestWhenTheTargetCannotKeepTheBody) {
  server().set_routes({{"/file", {{"status", 200}, {"body", std::string(100000, 'x')}}}});
  std::size_t offered = 0;
  // The length callback is left empty on purpose: a target may do without it, and the request must
  // still reach take().
  const BodyTarget target{.announced_length = {}, .take = [&](std::string_view piece) {
                            offered += piece.size();
                            return false;
                          }};
  const auto response =
      https_get({.url = https("/file"), .accept = "text/x-test", .user_agent = "t/1"}, target);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "the body does not fit into memory");
  EXPECT_GT(offered, 0U);
  // Refusing the first piece has to stop the transfer. Had the client gone on offering pieces, the
  // sum would have reached the full 100000 bytes.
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
  // Describes an answer of 30000 bytes sent piece by piece with a pause in seconds between them.
  // One byte a second would take over eight hours, and 50 bytes every 0.1 seconds makes 500 bytes
  // a second, or about one minute.
  const auto slow_body = [](int piece, double pause) {
    return json{{"status", 200},
                {"stream", {{"size", 30 * 1000}, {"piece", piece}, {"pause", pause}}}};
  };
  struct {
    const char* name;
    std::string url;
    json answer;
    // The rate decides which limit applies. One byte a second is below low_speed_bytes (100), so
    // the low-speed time ends it after 3 seconds. 500 bytes a second stays above that, so only the
    // total of 6 seconds can.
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
    // set_routes replaces all answers, so the route of the follow-up request has to be given again
    // together with the slow one.
    server().set_routes({{"/slow", c.answer}, {"/file", {{"status", 200}, {"body", "next"}}}});
    const auto started = std::chrono::steady_clock::now();
    const auto response = https_get(
        {.url = c.url, .accept = "text/x-test", .user_agent = "t/1", .limits = kShortLimits});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response) << c.name;
    // The limit ended it, not the server; the margins are for a busy machine and for the
    // library's own clock, which may end a request a moment before the limit by ours.
    EXPECT_LT(took, c.limit + seconds(10)) << c.name << ": " << response.error();
    // The lower bound catches a request that failed at once for another reason. For the total
    // limit of 6 seconds the accepted span runs from 5.75 to just under 16 seconds, well short of
    // the minute the server would need.
    EXPECT_GE(took, c.limit - std::chrono::milliseconds(250)) << c.name << ": " << response.error();
    // The next request, with the usual limits, is not hurt by the one that was cut off.
    const auto next =
        https_get({.url = https("/file"), .accept = "text/x-test", .user_agent = "t/1"});
    // A follow-up that fails here would point to something left behind by the aborted transfer,
    // such as a connection still in use.
    ASSERT_TRUE(next) << c.name << ": " << next.error();
    EXPECT_EQ(next->body, "next") << c.name;
  }
}

TEST(TransferLimits, NoHonestServerComesNearTheDefaults) {
  using namespace std::chrono_literals;
  // The values are written out, so changing a default means changing this test as well.
  const TransferLimits every_request;
  EXPECT_EQ(every_request.connect, 30s);
  EXPECT_EQ(every_request.low_speed_bytes, 1024U);
  EXPECT_EQ(every_request.low_speed_time, 60s);
  EXPECT_EQ(every_request.total, 0s);
  // A request whose caller sets no limits must carry the same defaults. This catches a default
  // given separately in HttpsRequest that has drifted from TransferLimits.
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
    // What the receiver is told beforehand, which may be less or more than what arrives. With
    // nothing here announced_length() is not called.
    std::optional<std::uint64_t> announced;
    std::size_t size;
    // The last piece may be shorter. 9 MiB + 3 bytes in pieces of 16379 bytes makes 577 pieces,
    // the last of 2883 bytes, so the pieces do not line up with round block sizes.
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
    // Each case also runs without a digest, because the bytes must be kept in the same way whether
    // or not they are hashed.
    for (const bool take_digest : {true, false}) {
      FileReceiver receiver(take_digest);
      if (c.announced) {
        receiver.announced_length(*c.announced);
      }
      // For the empty body this loop does not run, so finish_digest() is called on a receiver that
      // has taken nothing and must still give the digest of zero bytes.
      for (std::size_t at = 0; at < body.size(); at += c.piece) {
        ASSERT_TRUE(receiver.take(std::string_view(body).substr(at, c.piece))) << c.name;
      }
      const auto digest = receiver.finish_digest();
      // Comparing inside EXPECT_TRUE keeps a failure from printing two bodies of many megabytes.
      EXPECT_TRUE(receiver.bytes() == body) << c.name;
      ASSERT_EQ(digest.has_value(), take_digest) << c.name;
      if (digest) {
        // The expected value is computed over the whole body in one call, so a piece that was
        // hashed twice, skipped or taken out of order changes the result.
        EXPECT_EQ(*digest, blake2b_digest(body)) << c.name;
      }
    }
  }
}

// The threads of this process, by their ids.
std::set<std::string> threads_of_this_process() {
  std::set<std::string> threads;
  // Linux keeps one directory for each running thread here, named by the thread's id.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    threads.insert(entry.path().filename().string());
  }
  return threads;
}

TEST(FileReceiver, EndsItsFollowerWhenDroppedEarly) {
  // A download that fails half-way drops the receiver without finishing it.
  const std::string body = test_support::patterned_body(2 * kMiB);
  // Taken before the receiver exists, so that threads already running, for example from the test
  // framework, are not mistaken for the follower.
  const std::set<std::string> before = threads_of_this_process();
  std::set<std::string> follower;
  {
    // The inner block ends the receiver's life without a call to finish_digest(), so its
    // destructor alone has to stop the thread.
    FileReceiver receiver(true);
    // Announcing 64 MiB and delivering 2 leaves the follower waiting for bytes that will not come,
    // which is the state in which it could hang or be left behind.
    receiver.announced_length(64 * kMiB);
    ASSERT_TRUE(receiver.take(body));
    EXPECT_TRUE(receiver.bytes() == body);
    // The set algorithms need sorted input, which std::set gives. What remains are the threads
    // started since the first look.
    std::ranges::set_difference(threads_of_this_process(), before,
                                std::inserter(follower, follower.end()));
    // Without this check the test would pass for a receiver that starts no thread, since there
    // would be nothing to outlive it.
    ASSERT_EQ(follower.size(), 1U) << "the receiver did not follow the download on a thread";
  }
  std::set<std::string> left;
  // Only the follower's own id is looked for, so other threads that come or go in the meantime do
  // not matter.
  std::ranges::set_intersection(threads_of_this_process(), follower,
                                std::inserter(left, left.end()));
  EXPECT_TRUE(left.empty()) << "the follower outlived its receiver";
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
    // This has to come first, as it clears the server's routes and sets the environment that the
    // cases later override.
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

  // A file that cannot be read gives an empty string, so the caller has to check where that would
  // change the meaning of a case.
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
  // An empty text would no longer stand for the server's certificate, and the cases built on it
  // would test something else.
  ASSERT_FALSE(server_pem.empty());
  const auto port = server().https_origin().substr(server().https_origin().rfind(':'));
  struct {
    const char* name;
    // Chooses which file SSL_CERT_FILE names: the test authority, which makes the server
    // acceptable without further help, or the unrelated certificate.
    bool system_trusts_server;
    std::string trusted;
    std::string url;
    bool accepted;
  } cases[] = {
      {"nothing trusted", false, "", https("/file"), false},
      {"the server's own certificate", false, server_pem, https("/file"), true},
      // The web view is told to accept the certificate it was shown, not what it vouches for.
      {"the authority that signed the server's certificate", false, authority_pem, https("/file"),
       false},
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
    // Lives for one pass and covers the fixture's own setting, which would otherwise let every
    // case succeed through the test authority.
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

namespace krt::updates {
namespace {

using test_support::FeedServer;

// Servers that present the certificate the user trusted, or others made with its key. That
// certificate may sign others (CA:TRUE), as one that "openssl req -x509" makes by default may,
// and names both "localhost" and 127.0.0.1. The system trusts only an unrelated certificate, so
// whatever is accepted here is accepted through the trusted one.
class PinnedCertificate : public HttpsClient {
 protected:
  // GoogleTest calls only this version, which hides the one of the base class. The base version
  // must therefore be called here, or server() would have no server to return.
  static void SetUpTestSuite() {
    HttpsClient::SetUpTestSuite();
    s_certificates = std::make_unique<krt::testing::TempDir>();
    const auto& directory = *s_certificates;
    const std::string scripts = std::string(KRT_TEST_DATA_DIR) + "/certificates/";
    ASSERT_EQ(test_support::run_program({"sh", scripts + "make_authority_and_leaf.sh",
                                         directory.path().string(), "DNS:localhost,IP:127.0.0.1"}),
              0);
    // Bears the same names as the others, so having it as the only system certificate cannot cause
    // a refusal over the host name.
    ASSERT_EQ(
        test_support::run_program({"sh", scripts + "make_certificate.sh", directory.path().string(),
                                   "unrelated", "DNS:localhost,IP:127.0.0.1"}),
        0);
    s_pinned = read_text(directory / "authority.pem");
    // The server's own certificate has to come first in a chain file, followed by the one that
    // signed it.
    krt::testing::write_test_file(directory / "leaf-and-authority.pem",
                                  read_text(directory / "leaf.pem") + s_pinned);
    // This server and the next use the same certificate and key and differ only in their port.
    // That makes it possible to test whether trust is tied to the origin or merely to the
    // certificate.
    s_pinned_server =
        std::make_unique<FeedServer>(directory / "authority.pem", directory / "authority.key");
    s_pinned_elsewhere =
        std::make_unique<FeedServer>(directory / "authority.pem", directory / "authority.key");
    s_leaf = std::make_unique<FeedServer>(directory / "leaf.pem", directory / "leaf.key");
    s_leaf_and_authority =
        std::make_unique<FeedServer>(directory / "leaf-and-authority.pem", directory / "leaf.key");
    // Presents a different certificate but uses the authority's key, so a client that compared
    // nothing but the public key would accept it.
    s_reissued =
        std::make_unique<FeedServer>(directory / "reissued.pem", directory / "authority.key");
  }

  static void TearDownTestSuite() {
    // The servers stop before the directory holding their certificates and keys is removed, and
    // the base class's server goes last, in reverse order of set-up.
    s_reissued.reset();
    s_leaf_and_authority.reset();
    s_leaf.reset();
    s_pinned_elsewhere.reset();
    s_pinned_server.reset();
    s_certificates.reset();
    HttpsClient::TearDownTestSuite();
  }

  void SetUp() override {
    HttpsClient::SetUp();
    // The base class resets only its own server. These live as long as the suite, so answers and
    // records of the previous test would otherwise remain.
    for (const auto* each : {s_pinned_server.get(), s_pinned_elsewhere.get(), s_leaf.get(),
                             s_leaf_and_authority.get(), s_reissued.get()}) {
      each->set_routes(json::object());
      each->forget_requests();
    }
    // Set after the base class has pointed SSL_CERT_FILE at its test authority, so this value is
    // the one in force during the test.
    m_system_trust = std::make_unique<krt::testing::ScopedEnv>(
        std::initializer_list<krt::testing::ScopedEnv::Setting>{
            {"SSL_CERT_FILE", (*s_certificates / "unrelated.pem").string()}});
  }

  void TearDown() override {
    // The inner setting is undone before the outer one, in reverse order of SetUp().
    m_system_trust.reset();
    HttpsClient::TearDown();
  }

  static std::string read_text(const std::filesystem::path& path) {
    const auto text = base::read_file(path);
    return text ? *text : std::string();
  }

  // The caller chooses the host because the certificates name both "localhost" and 127.0.0.1. The
  // same server can thus be addressed as two different origins.
  static std::string origin(std::string_view host, const FeedServer& on) {
    return "https://" + std::string(host) + ":" + std::to_string(on.https_port());
  }

  static std::expected<HttpsResponse, std::string> get_pinned(const std::string& url) {
    return https_get({.url = url,
                      .accept = "text/x-test",
                      .user_agent = "t/1",
                      .trusted_certificate = s_pinned});
  }

  // Unlike requested_paths(), this takes any server and does not separate HTTPS from plain HTTP
  // requests.
  static std::vector<std::string> paths_requested_from(const FeedServer& from) {
    std::vector<std::string> paths;
    for (const auto& request : from.requests()) {
      paths.push_back(request.at("path").get<std::string>());
    }
    return paths;
  }

  inline static std::unique_ptr<krt::testing::TempDir> s_certificates;
  // The PEM text of authority.pem, which get_pinned() passes as the trusted certificate.
  inline static std::string s_pinned;
  inline static std::unique_ptr<FeedServer> s_pinned_server;
  inline static std::unique_ptr<FeedServer> s_pinned_elsewhere;
  inline static std::unique_ptr<FeedServer> s_leaf;
  inline static std::unique_ptr<FeedServer> s_leaf_and_authority;
  inline static std::unique_ptr<FeedServer> s_reissued;
  std::unique_ptr<krt::testing::ScopedEnv> m_system_trust;
};

TEST(PublicKeyPin, IsTheDigestOfTheCertificatesKeyAsOpensslComputesIt) {
  const krt::testing::TempDir directory;
  const auto path = [&](std::string_view name) { return (directory / name).string(); };
  ASSERT_EQ(test_support::run_program(
                {"sh", std::string(KRT_TEST_DATA_DIR) + "/certificates/make_certificate.sh",
                 directory.path().string(), "ec", "IP:127.0.0.1"}),
            0);
  // A second kind of key, since its public key is encoded differently from that of an EC key and
  // the pin must be right for both.
  ASSERT_EQ(test_support::run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-noenc",
                                       "-keyout", path("rsa.key"), "-out", path("rsa.pem"), "-days",
                                       "2", "-subj", "/CN=rsa"}),
            0);
  // The key's SubjectPublicKeyInfo, hashed and encoded by openssl's own commands.
  const auto openssl_pin = [&](std::string_view name) {
    const std::string out = path(std::string(name) + ".pin");
    // The arguments after the script become $0, $1 and $2, so the paths need no quoting inside it.
    // The -w0 option leaves out line breaks, so the text can be compared as it is. The check is
    // not fatal because an ASSERT cannot be used in a lambda that returns a value.
    EXPECT_EQ(test_support::run_program(
                  {"sh", "-c",
                   "openssl x509 -in \"$1\" -noout -pubkey | openssl pkey -pubin -outform der |"
                   " openssl dgst -sha256 -binary | base64 -w0 > \"$2\"",
                   "sh", path(std::string(name) + ".pem"), out}),
              0);
    const auto text = base::read_file(out);
    return "sha256//" + (text ? *text : std::string());
  };
  const auto file = [&](std::string_view name) {
    const auto text = base::read_file(path(name));
    return text ? *text : std::string();
  };
  const std::string ec = file("ec.pem");
  const std::string rsa = file("rsa.pem");
  const std::string ec_pin = openssl_pin("ec");
  const std::string rsa_pin = openssl_pin("rsa");
  // A SHA-256 digest has 32 bytes, which base64 turns into 44 characters: eleven groups of four,
  // the last one padded.
  ASSERT_EQ(ec_pin.size(), std::string("sha256//").size() + 44);
  // If the two pins were equal, the case with both certificates could not show that the first one
  // was used.
  ASSERT_NE(ec_pin, rsa_pin);
  struct {
    const char* name;
    std::string pem;
    std::optional<std::string> pin;
  } cases[] = {
      {"an EC key", ec, ec_pin},
      {"an RSA key", rsa, rsa_pin},
      {"two certificates: the first one's", ec + rsa, ec_pin},
      {"text around the certificate", "issued to us\n" + ec + "\nthe end\n", ec_pin},
      {"not a certificate", "-----BEGIN CERTIFICATE-----\nnonsense\n-----END CERTIFICATE-----\n",
       std::nullopt},
      {"a private key", file("ec.key"), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(public_key_pin(c.pem), c.pin) << c.name;
  }
}

TEST_F(PinnedCertificate, AcceptsOnlyThatCertificateNotOnesItsKeySigned) {
  struct {
    const char* name;
    // A reference, because the servers belong to the suite and cannot be copied.
    const FeedServer& server;
    bool accepted;
  } cases[] = {
      {"the trusted certificate itself, though it may sign others", *s_pinned_server, true},
      {"a certificate with a key of its own, signed by the trusted one", *s_leaf, false},
      {"the same, sent with the trusted certificate as its chain", *s_leaf_and_authority, false},
      {"another certificate for the trusted key, signed by it", *s_reissued, false},
  };
  for (const auto& c : cases) {
    c.server.set_routes({{"/file", {{"status", 200}, {"body", "pinned"}}}});
    const auto response = get_pinned(origin("127.0.0.1", c.server) + "/file");
    EXPECT_EQ(response.has_value(), c.accepted)
        << c.name << ": " << (response ? "accepted" : response.error());
    if (response) {
      EXPECT_EQ(response->body, "pinned") << c.name;
    } else {
      // The text ties the refusal to the certificate, so a server that is down or a wrong port
      // does not pass for one.
      EXPECT_NE(response.error().find("certificate rejected"), std::string::npos)
          << c.name << ": " << response.error();
      // Refused in the handshake: the server never even saw the request.
      EXPECT_EQ(paths_requested_from(c.server), std::vector<std::string>{}) << c.name;
    }
  }
}

TEST_F(PinnedCertificate, FollowsARedirectThroughItOnlyWithinTheTrustedOrigin) {
  // The certificate is trusted for "https://localhost:PORT" of the first server. The second one
  // presents the same certificate on another port.
  const std::string trusted_origin = origin("localhost", *s_pinned_server);
  // The certificate is valid for this name too and the port is the same, so only the host part of
  // the origin differs.
  const std::string same_server = origin("127.0.0.1", *s_pinned_server);
  const std::string other_port = origin("localhost", *s_pinned_elsewhere);
  struct {
    const char* name;
    std::string location;
    // When set, the system itself trusts the certificate, so the redirect may leave the origin
    // without relying on the pin.
    bool system_trusts;
    std::optional<std::string> body;  // nothing when refused
    // The origin that the error message has to name, which is the redirect's target and not the
    // address first asked for.
    std::string refused_origin;
  } cases[] = {
      {"to a path of the same origin", "/file", false, "same origin", ""},
      {"to the same origin written in full", trusted_origin + "/file", false, "same origin", ""},
      {"to another host name of the same server", same_server + "/file", false, std::nullopt,
       same_server},
      {"to another port that presents the same certificate", other_port + "/file", false,
       std::nullopt, other_port},
      {"to another origin that sends it back", other_port + "/back", false, std::nullopt,
       other_port},
      {"to another origin, all of which the system trusts", other_port + "/file", true,
       "other origin", ""},
  };
  for (const auto& c : cases) {
    // The lists of paths are compared as a whole below, so each pass must start with empty
    // records.
    s_pinned_server->forget_requests();
    s_pinned_elsewhere->forget_requests();
    // The two servers give /file different bodies, so the body shows which of them answered.
    s_pinned_server->set_routes(
        {{"/moved", {{"status", 302}, {"headers", {{"Location", c.location}}}}},
         {"/file", {{"status", 200}, {"body", "same origin"}}}});
    // The /back route leads to the trusted origin again. A client that looked only at where the
    // redirects end would accept it, though it passes through an origin that is not trusted.
    s_pinned_elsewhere->set_routes(
        {{"/back", {{"status", 302}, {"headers", {{"Location", trusted_origin + "/file"}}}}},
         {"/file", {{"status", 200}, {"body", "other origin"}}}});
    const krt::testing::ScopedEnv system_trust(
        {{"SSL_CERT_FILE",
          (*s_certificates / (c.system_trusts ? "authority.pem" : "unrelated.pem")).string()}});
    const auto response = get_pinned(trusted_origin + "/moved");
    EXPECT_EQ(response.has_value(), c.body.has_value())
        << c.name << ": " << (response ? "accepted" : response.error());
    // A body is compared only when the outcome is the expected one. A mismatch has already been
    // reported above.
    if (response && c.body) {
      EXPECT_EQ(response->body, *c.body) << c.name;
    } else if (!response && !c.body) {
      EXPECT_NE(response.error().find(c.refused_origin), std::string::npos)
          << c.name << ": " << response.error();
      // The first server saw /moved and nothing else, so the request did start, and it was the
      // redirect that was refused.
      EXPECT_EQ(paths_requested_from(*s_pinned_server), std::vector<std::string>{"/moved"})
          << c.name;
      // The target must not be contacted with a request even though it could present the pinned
      // certificate.
      EXPECT_EQ(paths_requested_from(*s_pinned_elsewhere), std::vector<std::string>{}) << c.name;
    }
  }
}

TEST_F(PinnedCertificate, EndsARedirectLoopWithinTheTrustedOrigin) {
  // The relative address keeps every hop inside the trusted origin, so the origin check has no
  // reason to refuse and only the count of redirects can end the loop.
  s_pinned_server->set_routes({{"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}}});
  const auto response = get_pinned(origin("localhost", *s_pinned_server) + "/loop");
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().find("redirects"), std::string::npos) << response.error();
  // The first request and ten redirects, as the library counts them without a pin.
  EXPECT_EQ(paths_requested_from(*s_pinned_server), std::vector<std::string>(11, "/loop"));
}

}  // namespace
}  // namespace krt::updates
