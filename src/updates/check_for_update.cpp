/*
 * Asks a server's update feed whether a newer version exists and turns the answer into an offer,
 * no offer or a failure. The feed URL is built and checked first, so a bad origin or an unknown
 * program file ends the check before any request. The answer's status, size and manifest are then
 * tested in that order, and the manifest's version is compared before its platform entry is looked
 * up. The URL helpers at the end work on text alone and keep no state.
 */
#include "updates/check_for_update.h"

#include <array>
#include <utility>

#include "server/trusted_certificate.h"
#include "updates/https_client.h"

namespace krt::updates {
namespace {

constexpr std::string_view kManifestType = "application/json";
constexpr long kNoContent = 204;

// The result points into `manifest` and must not outlive it. A manifest with a single flat entry
// serves whatever platform is running; otherwise the order of platform_keys decides, and the first
// key present wins. Null means that no key matched.
const PlatformEntry* choose_entry(const UpdateManifest& manifest, const InstallationFacts& facts) {
  if (const auto* flat = std::get_if<PlatformEntry>(&manifest.entries)) {
    return flat;
  }
  const auto& platforms = std::get<PlatformMap>(manifest.entries);
  for (const auto& key : platform_keys(facts)) {
    if (const auto entry = platforms.find(key); entry != platforms.end()) {
      return &entry->second;
    }
  }
  return nullptr;
}

// The feed URL with its variables substituted, after the checks that come before any request.
std::expected<std::string, UpdateFailure> feed_url(std::string_view server_origin,
                                                   const InstallationFacts& facts) {
  const auto endpoint = parse_update_endpoint(server_origin);
  if (!endpoint) {
    return std::unexpected(endpoint.error());
  }
  // check_for_update dereferences `program_file` later without a test of its own and relies on
  // this one.
  if (!facts.program_file) {
    return std::unexpected(UpdateFailure::program_file_unknown);
  }
  // The variables are filled in on the serialised URL, so the result is parsed again to make sure
  // that the inserted values still leave a valid URL.
  const auto substituted = base::parse_url(substitute_url_variables(endpoint->href(), facts));
  if (!substituted) {
    return std::unexpected(UpdateFailure::bad_endpoint);
  }
  return substituted->href();
}

}  // namespace

UpdateCheck check_for_update(std::string_view server_origin, const TransferLimits& limits) {
  return check_for_update(server_origin, installation_facts(), limits);
}

UpdateCheck check_for_update(std::string_view server_origin, const InstallationFacts& facts,
                             const TransferLimits& limits) {
  auto url = feed_url(server_origin, facts);
  if (!url) {
    return std::unexpected(url.error());
  }
  // Has to come before the request is built, because `*url` is moved from there.
  std::string trusted = server::trusted_certificate_for(*url, server_origin);
  const auto response = https_get({.url = std::move(*url),
                                   .accept = std::string(kManifestType),
                                   .user_agent = updater_token(),
                                   .body_limit = kManifestLimit,
                                   .limits = limits,
                                   .trusted_certificate = std::move(trusted)});
  if (!response) {
    return std::unexpected(UpdateFailure::transport_failure);
  }
  // 204 lies within the range accepted below, so it must be handled first; otherwise its missing
  // body would be read as a manifest.
  if (response->status == kNoContent) {
    return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(UpdateFailure::no_release);
  }
  // A body over the limit is refused before parsing, so a cut-off manifest is never interpreted.
  if (response->body_over_limit) {
    return std::unexpected(UpdateFailure::bad_manifest);
  }
  const auto manifest = read_update_manifest(response->body);
  if (!manifest) {
    return std::unexpected(UpdateFailure::bad_manifest);
  }
  auto offer = offer_from_manifest(*manifest, facts, *facts.program_file);
  // The first test rules out a failure, the second an empty offer. The origin is added here
  // because offer_from_manifest does not know it; the download later uses it to choose the trusted
  // certificate.
  if (offer && *offer) {
    (*offer)->server_origin = std::string(server_origin);
  }
  return offer;
}

UpdateCheck offer_from_manifest(const UpdateManifest& manifest, const InstallationFacts& facts,
                                const std::filesystem::path& program_file) {
  // Only a strictly newer version is offered: never the running one, never a downgrade.
  if (compare_versions(manifest.version, facts.current_version) <= 0) {
    return std::nullopt;
  }
  // Looked up only for a newer version, so a manifest that lacks this platform is no failure while
  // the program is up to date.
  const PlatformEntry* entry = choose_entry(manifest, facts);
  if (entry == nullptr) {
    return std::unexpected(UpdateFailure::no_matching_platform);
  }
  return AvailableUpdate{
      .version = to_string(manifest.version),
      .current_version = to_string(facts.current_version),
      .notes = manifest.notes,
      .download_url = entry->url,
      .signature = entry->signature,
      .program_file = program_file,
      .package_format = facts.package_format,
  };
}

namespace {

// `from` must not be empty, or the search would match forever. Moving past the inserted text keeps
// a value that contains `from` from being replaced again within the same call.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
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
  // The scheme is read from the parsed URL rather than from the start of the text.
  if (url->scheme != "https") {
    return std::unexpected(UpdateFailure::insecure_endpoint);
  }
  return std::move(*url);
}

std::string percent_encode_version(std::string_view version) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // "+" is encoded because a query parser may read it as a space: "1.2.0+5" becomes "1.2.0%2B5",
    // the digits being the high and low half of 0x2B.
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
  // `version` and `format` own the text that the table below merely views, so they have to live
  // until the loop is done.
  const std::string version = percent_encode_version(to_string(facts.current_version));
  const std::string format(package_format_name(facts.package_format));
  // %7B and %7D are the encoded braces. The pairs are applied from top to bottom, each one to the
  // result of those before it.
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
