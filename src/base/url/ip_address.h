#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The URL Standard's IPv4 and IPv6 address parsers and serialisers.
namespace krt::base::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Whether the last dot-separated label of an ASCII domain is a number ("1", "0x7f", "0x"),
// which makes the whole domain an IPv4 address or a failure.
bool ends_in_a_number(std::string_view domain);

// Parses dotted forms with one to four parts, each decimal, octal ("017") or hex ("0x7f"), the
// last part filling the remaining bytes ("127.1" is 127.0.0.1).
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// Parses the text between "[" and "]", including "::" compression and a trailing dotted IPv4.
std::optional<Ipv6Address> parse_ipv6(std::u32string_view input);
// The compressed form without brackets: lower-case hex, the longest run of two or more zero
// pieces (the first one on a tie) written as "::".
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace krt::base::detail
