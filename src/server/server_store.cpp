/*
 * Keeps the chosen server and the list of used servers in two JSON files. Loading hides errors:
 * the choice falls back to the default server, the list to an empty one. Each address read passes
 * parse_server_address again, so a file edited by hand cannot bring in an address that the setup
 * page would be refused. Nothing here locks, so callers that load, change and save must keep
 * others out meanwhile.
 */
#include "server/server_store.h"

#include <algorithm>

#include "base/file_io.h"
#include "base/json.h"
#include "base/xdg_dirs.h"
#include "server/server_address.h"

namespace krt::server {
namespace {

constexpr std::string_view kFileName = "server.json";
constexpr std::string_view kListFileName = "servers.json";

std::expected<std::string, std::string> read_stored_address() {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  const auto content = base::read_file(*directory / kFileName);
  if (!content) {
    return std::unexpected(content.error());
  }
  const auto document = base::parse_json_document(*content);
  if (!document) {
    return std::unexpected(document.error());
  }
  // The order matters: the member may be looked up only once the document is known to be an object
  // that has it.
  if (!document->is_object() || !document->contains("url") || !(*document)["url"].is_string()) {
    return std::unexpected("no url in " + std::string(kFileName));
  }
  return (*document)["url"].get<std::string>();
}

// Replaces the file `name` of the configuration directory, made when missing, with `document`.
std::expected<void, std::string> write_config_file(std::string_view name,
                                                   const base::OrderedJson& document) {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  if (auto created = base::create_directories(*directory); !created) {
    return created;
  }
  return base::write_file_atomically(*directory / name, base::write_json_compact(document));
}

}  // namespace

std::string load_server_origin() {
  if (const auto address = read_stored_address()) {
    if (auto origin = parse_server_address(*address)) {
      return std::move(*origin);
    }
  }
  return default_server_origin();
}

std::expected<void, std::string> save_server_origin(std::string_view origin) {
  base::OrderedJson document = base::OrderedJson::object();
  document["url"] = std::string(origin);
  return write_config_file(kFileName, document);
}

std::expected<void, std::string> clear_server_origin() {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return base::remove_file(*directory / kFileName);
}

std::vector<std::string> load_used_servers() {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return {};
  }
  const auto content = base::read_file(*directory / kListFileName, kUsedServersFileLimit);
  if (!content) {
    return {};
  }
  const auto document = base::parse_json_document(*content);
  if (!document || !document->is_object() || !document->contains("servers") ||
      !(*document)["servers"].is_array() || (*document)["servers"].size() > kUsedServersLimit) {
    return {};
  }
  std::vector<std::string> servers;
  // One bad entry discards the whole list, not just itself.
  for (const auto& entry : (*document)["servers"]) {
    if (!entry.is_string()) {
      return {};
    }
    const auto& text = entry.get_ref<const std::string&>();
    const auto origin = parse_server_address(text);
    if (!origin || *origin != text || std::ranges::find(servers, text) != servers.end()) {
      return {};
    }
    servers.push_back(text);
  }
  return servers;
}

// The number of entries is not checked here. A list of more than kUsedServersLimit would be
// written, but load_used_servers would then read it as empty.
std::expected<void, std::string> save_used_servers(const std::vector<std::string>& servers) {
  base::OrderedJson document = base::OrderedJson::object();
  document["servers"] = servers;
  return write_config_file(kListFileName, document);
}

}  // namespace krt::server
