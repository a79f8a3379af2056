#include "base/url/url.h"

#include "base/ascii.h"

namespace krt::base {

namespace {

constexpr std::string_view kAnyPathSuffix = "/*";

// Schemes whose URLs have a server origin that a pattern can name.
bool is_server_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// The origin part of a pattern is "scheme://host[:port]" and nothing else: no path, query,
// fragment or credentials, and no "*" (there are no wildcard hosts or ports).
bool is_bare_origin(std::string_view origin) {
  // The URL parser would quietly drop white space and control characters; a pattern with any
  // is malformed rather than a spelling of some origin.
  for (const char c : origin) {
    if (static_cast<unsigned char>(c) <= 0x20)
      return false;
  }
  const auto separator = origin.find("://");
  if (separator == std::string_view::npos)
    return false;
  const std::string_view authority = origin.substr(separator + 3);
  return !authority.empty() && authority.find_first_of("/\\?#@*") == std::string_view::npos;
}

}  // namespace

bool matches_origin_pattern(const Url& page, std::string_view pattern) {
  if (!pattern.ends_with(kAnyPathSuffix))
    return false;
  const std::string_view origin = pattern.substr(0, pattern.size() - kAnyPathSuffix.size());
  if (!is_bare_origin(origin))
    return false;
  // Parsing normalises the pattern's host and port the same way the page's were normalised:
  // case, IDNA, IPv4 forms and a default port written out.
  const auto parsed = parse_url(std::string(origin) + "/");
  if (!parsed || !is_server_scheme(parsed->scheme) || !parsed->host)
    return false;
  // The scheme must be the pattern's own first characters, not something the parser found
  // further in (as in "https:x://example.com/*").
  const std::string written_scheme = ascii_lower(origin.substr(0, origin.find("://")));
  if (written_scheme != parsed->scheme)
    return false;
  return page.scheme == parsed->scheme && page.host == parsed->host && page.port == parsed->port;
}

}  // namespace krt::base
