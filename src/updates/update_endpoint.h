#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "updates/installation.h"
#include "updates/update_failure.h"

// Where the update feed of a server lives, and the substitution of the feed's URL variables.
namespace krt::updates {

inline constexpr std::string_view kUpdateFeedPath = "/api/desktop/update.json";

// The server origin followed by the feed path, parsed as an absolute URL whose scheme is
// "https". Fails as bad endpoint when it does not parse, as insecure endpoint otherwise.
std::expected<base::Url, UpdateFailure> parse_update_endpoint(std::string_view server_origin);

// The version text as it goes into a URL: bytes 0x00 to 0x1F, "+", 0x7F and every byte above
// 0x7F become "%" and two upper-case hexadecimal digits.
std::string percent_encode_version(std::string_view version);

// Replaces every occurrence of the variables current_version, target, arch and bundle_type in
// a serialised URL: first in their percent-encoded spellings (as they stand in a parsed path),
// then in their plain spellings (as they survive in a query).
std::string substitute_url_variables(std::string_view serialized_url,
                                     const InstallationFacts& facts);

}  // namespace krt::updates
