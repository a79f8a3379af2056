#include "base/url/url.h"

#include "base/url/url_parser.h"

namespace krt::base {

namespace {

// Schemes whose URLs have a tuple origin (scheme, host, port); every other scheme, file
// included, gets an opaque origin that serialises as "null".
bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

bool Url::is_special() const {
  return detail::is_special_scheme(scheme);
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty())
        out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port)
      out += ":" + std::to_string(*port);
  }
  // Without the "/." a path whose first segment is empty would read back as a host
  // ("web+demo:/.//not-a-host/" must not become "web+demo://not-a-host/").
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty())
    out += "/.";
  out += pathname();
  if (query)
    out += "?" + *query;
  if (!exclude_fragment && fragment)
    out += "#" + *fragment;
  return out;
}

std::string Url::pathname() const {
  if (has_opaque_path)
    return opaque_path;
  std::string out;
  for (const std::string& segment : path)
    out += "/" + segment;
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL created by a page carries that page's origin inside its path.
    const auto inner = parse_url(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https"))
      return inner->origin();
    return "null";
  }
  if (!has_tuple_origin(scheme) || !host)
    return "null";
  std::string out = scheme + "://" + *host;
  if (port)
    out += ":" + std::to_string(*port);
  return out;
}

}  // namespace krt::base
