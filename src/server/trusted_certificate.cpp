#include "server/trusted_certificate.h"

#include "base/file_io.h"
#include "base/json.h"
#include "base/url/url.h"
#include "base/xdg_dirs.h"
#include "server/certificate_facts.h"
#include "server/server_store.h"

namespace krt::server {
namespace {

constexpr std::string_view kFileName = "trusted_certificate.json";

std::optional<std::string> string_member(const auto& document, const char* name) {
  if (!document.contains(name) || !document[name].is_string()) {
    return std::nullopt;
  }
  return document[name].template get<std::string>();
}

}  // namespace

std::optional<TrustedCertificate> load_trusted_certificate() {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return std::nullopt;
  }
  const auto content = base::read_file(*directory / kFileName);
  if (!content) {
    return std::nullopt;
  }
  const auto document = base::parse_json_document(*content);
  if (!document || !document->is_object()) {
    return std::nullopt;
  }
  auto origin = string_member(*document, "origin");
  auto pem = string_member(*document, "certificate");
  if (!origin || !pem) {
    return std::nullopt;
  }
  const auto url = base::parse_url(*origin);
  const auto facts = read_certificate(*pem);
  if (!url || url->origin() != *origin || !facts) {
    return std::nullopt;
  }
  return TrustedCertificate{
      .origin = std::move(*origin), .pem = std::move(*pem), .sha256 = facts->sha256};
}

std::expected<void, std::string> save_trusted_certificate(std::string_view origin,
                                                          std::string_view pem) {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  if (auto created = base::create_directories(*directory); !created) {
    return created;
  }
  base::OrderedJson document = base::OrderedJson::object();
  document["origin"] = std::string(origin);
  document["certificate"] = std::string(pem);
  const auto replaced = base::replace_file_atomically(
      *directory / kFileName, base::write_json_compact(document), mode_t{0600});
  if (!replaced) {
    return std::unexpected("the trusted certificate could not be kept: " +
                           std::string(std::strerror(replaced.error().error_number)));
  }
  return {};
}

std::expected<void, std::string> forget_trusted_certificate() {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return base::remove_file(*directory / kFileName);
}

void forget_trusted_certificate_unless(std::string_view origin) {
  const auto trusted = load_trusted_certificate();
  if (trusted && trusted->origin != origin) {
    (void)forget_trusted_certificate();
  }
}

std::string trusted_certificate_for(std::string_view url) {
  auto trusted = load_trusted_certificate();
  const auto parsed = base::parse_url(url);
  if (!trusted || !parsed || parsed->origin() != trusted->origin ||
      trusted->origin != load_server_origin()) {
    return {};
  }
  return std::move(trusted->pem);
}

}  // namespace krt::server
