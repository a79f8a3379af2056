/*
 * Turns free text into a server origin by supplying a missing scheme, parsing the result as a URL
 * and checking scheme and host before everything but the origin is dropped.
 */
#include "server/server_address.h"

#include "base/unicode.h"
#include "base/url/url.h"
#include "build_config.h"

namespace krt::server {
namespace {

bool is_local_host(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

std::expected<std::string, std::string_view> parse_server_address(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  const std::string candidate = trimmed.find("://") != std::string_view::npos
                                    ? std::string(trimmed)
                                    : "https://" + std::string(trimmed);
  const auto url = base::parse_url(candidate);
  if (!url) {
    return std::unexpected(kInvalidAddress);
  }
  const bool local = url->host && is_local_host(*url->host);
  if (url->scheme != "https" && !(url->scheme == "http" && local)) {
    return std::unexpected(kInsecureAddress);
  }
  if (!url->host || url->host->empty()) {
    return std::unexpected(kInvalidAddress);
  }
  return url->origin();
}

std::string default_server_origin() {
  auto origin = parse_server_address(build::kDefaultServer);
  // If the built-in address does not parse, it is returned as it stands, so callers get a string
  // either way.
  return origin ? std::move(*origin) : std::string(build::kDefaultServer);
}

}  // namespace krt::server
