#pragma once

#include <optional>
#include <string>
#include <string_view>

// The URL Standard's host parser. Hosts come back serialised, which is how Url keeps them.
namespace krt::base::detail {

// Parses `input` as a host: "[...]" is an IPv6 address; with `is_opaque` (URLs of schemes that
// are not special) anything else is an opaque host; otherwise a domain that goes through IDNA
// and becomes an IPv4 address when it ends in a number. Returns nothing on failure.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace krt::base::detail
