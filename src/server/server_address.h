#pragma once

#include <expected>
#include <string>
#include <string_view>

// The one gate every KRT server address passes: free text in, normalised server origin out.
namespace krt::server {

// Error codes, sent unchanged to the setup page, which has a text for each.
inline constexpr std::string_view kInvalidAddress = "invalid";
inline constexpr std::string_view kInsecureAddress = "insecure";

// Normalises `text` to a server origin ("https://host[:port]", or "http://" for localhost,
// 127.0.0.1 and [::1] only), or answers kInvalidAddress or kInsecureAddress. Text without
// "://" is taken as an HTTPS address.
std::expected<std::string, std::string_view> parse_server_address(std::string_view text);

// The origin of the built-in default server address.
std::string default_server_origin();

}  // namespace krt::server
