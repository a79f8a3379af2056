#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A URL record as the URL Standard defines it, with the parser, the serialisers and the
// origin of tuple origins. Hosts are kept in their serialised form.
namespace krt::base {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // Serialised host: a domain, dotted IPv4, "[" IPv6 "]", an opaque host or the empty host.
  // Absent for URLs without an authority, such as "mailto:x" or "sc:/p". A file URL always has
  // one, empty for "file:///x" (and for "file://localhost/x").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when default for the scheme
  // A URL has either an opaque path (a single string) or a list of segments.
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  // The URL serializer; `exclude_fragment` leaves out "#" and the fragment.
  std::string href(bool exclude_fragment = false) const;
  std::string pathname() const;
  // The serialised origin: "scheme://host[:port]" for tuple origins, "null" for opaque ones.
  std::string origin() const;
};

// The scheme's default port (80 for http and ws, 443 for https and wss, 21 for ftp).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The basic URL parser with no state override. Input is UTF-8; returns nothing on failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parsing and serialising (UTF-8).
FormPairs parse_form_urlencoded(std::string_view input);
std::string serialize_form_urlencoded(const FormPairs& pairs);

// Whether `page` is covered by `pattern`, an origin followed by "/*": same scheme, host and
// port (an origin without a port covers only the default port), any path, query and fragment.
// A pattern of any other shape covers nothing.
bool matches_origin_pattern(const Url& page, std::string_view pattern);

}  // namespace krt::base
