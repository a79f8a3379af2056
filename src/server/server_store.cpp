/*
 * Reads, writes and removes a small JSON file whose "url" member names the chosen server. Loading
 * turns a missing file, bad JSON or an unacceptable address alike into the default origin, while
 * saving and clearing pass their errors to the caller. Nothing is cached between calls, so a load
 * sees what the last successful save or clear left on disk.
 */
#include "server/server_store.h"

#include "base/file_io.h"
#include "base/json.h"
#include "base/xdg_dirs.h"
#include "server/server_address.h"

namespace krt::server {
namespace {

constexpr std::string_view kFileName = "server.json";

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
  if (!document->is_object() || !document->contains("url") || !(*document)["url"].is_string()) {
    return std::unexpected("no url in " + std::string(kFileName));
  }
  return (*document)["url"].get<std::string>();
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
  const auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  // The directory may not exist before the first save.
  if (auto created = base::create_directories(*directory); !created) {
    return created;
  }
  base::OrderedJson document = base::OrderedJson::object();
  // The origin is not checked here: text that parse_server_address refuses would be saved without
  // an error, yet the next load would answer the default.
  document["url"] = std::string(origin);
  return base::write_file_atomically(*directory / kFileName, base::write_json_compact(document));
}

std::expected<void, std::string> clear_server_origin() {
  const auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return base::remove_file(*directory / kFileName);
}

}  // namespace krt::server
