/*
 * Builds the feed URL from a server origin, admitting nothing but https, and separately fills
 * placeholders in a URL's text with facts about the installation. Substitution works on plain text
 * and does not parse its result, so whether that is still a URL is left open here.
 */
#include "updates/update_endpoint.h"

#include <array>
#include <utility>

namespace krt::updates {
namespace {

// `from` must not be empty: an empty one is found at every position, and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    // The search resumes behind the inserted text, so a value that contains `from` is not expanded
    // again.
    position += to.size();
  }
}

}  // namespace

std::expected<base::Url, UpdateFailure> parse_update_endpoint(std::string_view server_origin) {
  std::string endpoint(server_origin);
  endpoint += kUpdateFeedPath;
  auto url = base::parse_url(endpoint);
  if (!url) {
    return std::unexpected(UpdateFailure::bad_endpoint);
  }
  if (url->scheme != "https") {
    return std::unexpected(UpdateFailure::insecure_endpoint);
  }
  return std::move(*url);
}

std::string percent_encode_version(std::string_view version) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : version) {
    // Where char is signed, bytes above 0x7F would be negative and index kHex wrongly. For "+",
    // 0x2B splits into 2 and B, giving "%2B".
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x1F || byte == '+' || byte >= 0x7F) {
      encoded += '%';
      encoded += kHex[byte >> 4U];
      encoded += kHex[byte & 0x0FU];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string substitute_url_variables(std::string_view serialized_url,
                                     const InstallationFacts& facts) {
  const std::string version = percent_encode_version(to_string(facts.current_version));
  const std::string format(package_format_name(facts.package_format));
  // The pairs below hold views, so `version` and `format` are named strings that outlive the loop.
  const std::array<std::pair<std::string_view, std::string_view>, 8> replacements = {{
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", facts.target},
      {"%7B%7Barch%7D%7D", facts.arch},
      {"%7B%7Bbundle_type%7D%7D", format},
      {"{{current_version}}", version},
      {"{{target}}", facts.target},
      {"{{arch}}", facts.arch},
      {"{{bundle_type}}", format},
  }};
  std::string url(serialized_url);
  for (const auto& [variable, value] : replacements) {
    replace_all(url, variable, value);
  }
  return url;
}

}  // namespace krt::updates
