#include "base/url/host.h"

#include <algorithm>

#include "base/url/code_points.h"
#include "base/url/idna.h"
#include "base/url/ip_address.h"
#include "base/url/percent_encoding.h"

namespace krt::base::detail {

namespace {

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case U'\0':
    case U'\t':
    case U'\n':
    case U'\r':
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'@':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  if (std::ranges::any_of(input, is_forbidden_host_code_point))
    return std::nullopt;
  return utf8_percent_encode(input, EncodeSet::kC0Control);
}

// The domain parser with beStrict false. An ASCII domain is only lower-cased: the URL Standard
// keeps such domains even when ToASCII would reject a label, for compatibility with the web.
std::optional<std::string> parse_domain(std::u32string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    for (const char32_t c : domain)
      result.push_back(static_cast<char>(to_ascii_lower(c)));
  } else {
    auto ascii = unicode_to_ascii(encode_utf8(domain));
    if (!ascii)
      return std::nullopt;
    result = std::move(*ascii);
  }
  if (result.empty())
    return std::nullopt;
  for (const char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return std::nullopt;
  }
  return result;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == U'[') {
    if (input.back() != U']')
      return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address)
      return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque)
    return parse_opaque_host(input);
  // Percent-encoded bytes in a domain are decoded first, so "%41" is "a", and what they spell
  // goes through IDNA like any other text (ill-formed UTF-8 becomes U+FFFD, which IDNA rejects).
  const std::u32string domain = decode_utf8(percent_decode(encode_utf8(input)));
  auto ascii_domain = parse_domain(domain);
  if (!ascii_domain)
    return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address)
      return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace krt::base::detail
