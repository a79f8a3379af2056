#pragma once

#include <expected>
#include <string>

// One HTTPS GET request through libcurl, the way the updater makes its requests: TLS verified
// against the system's certificate authorities (or SSL_CERT_FILE / SSL_CERT_DIR when set), the
// proxy environment variables honoured, redirects followed but only to "https" addresses, and
// no time limits. Every call uses a fresh connection.
namespace krt::updates {

struct HttpsRequest {
  std::string url;  // an absolute "https" URL
  std::string accept;
  std::string user_agent;
};

struct HttpsResponse {
  long status = 0;
  // The whole body of an answer from 200 to 299 other than 204. Other answers' bodies are not
  // read, so an error page cannot make the client wait or hold memory.
  std::string body;
};

// The error is the HTTP library's description of why no complete response arrived.
std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request);

}  // namespace krt::updates
