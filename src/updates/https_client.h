#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

// One HTTPS GET request through libcurl, the way the updater makes its requests: TLS verified
// against the system's certificate authorities (or SSL_CERT_FILE / SSL_CERT_DIR when set), the
// proxy environment variables honoured, redirects followed but only to "https" addresses, and
// no time limits. Every call uses a fresh connection.
namespace krt::updates {

struct HttpsRequest {
  std::string url;  // an absolute "https" URL
  std::string accept;
  std::string user_agent;
  // The most bytes of body taken. An answer that announces a longer body is refused before its
  // first byte is taken, and one that sends more than this without announcing it is cut off
  // once it has; either way the response then says the body was over the limit.
  std::uint64_t body_limit = std::numeric_limits<std::uint64_t>::max();
};

struct HttpsResponse {
  long status = 0;
  // The whole body of an answer from 200 to 299 other than 204. Other answers' bodies are not
  // read, so an error page cannot make the client wait or hold memory.
  std::string body;
  // The body announced or sent more than the request's limit and was dropped unread; `body`
  // is then empty.
  bool body_over_limit = false;
};

// Where the body of an answer from 200 to 299 other than 204 goes while it arrives.
struct BodyTarget {
  // Told, before the first piece, the length the answer announces, when it announces one. It
  // is only a hint: the body may end earlier or go on longer.
  std::function<void(std::uint64_t)> announced_length;
  // Takes the next piece of the body. False when the piece cannot be kept (memory ran out),
  // which ends the request with an error.
  std::function<bool(std::string_view)> take;
};

// The error is the HTTP library's description of why no complete response arrived.
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request);

// The same request, with the body handed to `target` piece by piece as it arrives instead of
// collected in the response, whose `body` stays empty.
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request,
                                                    const BodyTarget& target);

}  // namespace krt::updates
