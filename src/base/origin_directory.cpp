/*
 * Turns a server's origin into one directory name and back, and uses that name to locate or remove
 * the server's directories. Both directions share one rule: a name is accepted only if its origin
 * produces exactly that name again. Removal goes through the same lookup as use, so both reach the
 * same three paths.
 */
#include "base/origin_directory.h"

#include <fcntl.h>

#include "base/file_system.h"
#include "base/remove_tree.h"
#include "base/url/url.h"
#include "base/xdg_dirs.h"

namespace krt::base {

std::optional<std::string> origin_directory_name(std::string_view origin) {
  const auto url = parse_url(origin);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
      url->host->empty() || url->origin() != origin) {
    return std::nullopt;
  }
  const auto port = url->port ? url->port : default_port(url->scheme);
  if (!port) {
    return std::nullopt;
  }
  return url->scheme + '_' + *url->host + '_' + std::to_string(*port);
}

std::optional<std::string> origin_of_directory_name(std::string_view name) {
  const auto scheme_end = name.find('_');
  const auto port_start = name.rfind('_');
  // The first and last "_" delimit the host, so it may contain "_" itself: "http_a_b_80" splits at
  // 4 and 8, giving "a_b". An empty host fails: "https__443" has 5 and 6, and 6 <= 5 + 1.
  if (scheme_end == std::string_view::npos || port_start <= scheme_end + 1) {
    return std::nullopt;
  }
  const std::string_view scheme = name.substr(0, scheme_end);
  const std::string_view host = name.substr(scheme_end + 1, port_start - scheme_end - 1);
  const std::string_view port = name.substr(port_start + 1);
  const auto url =
      parse_url(std::string(scheme) + "://" + std::string(host) + ':' + std::string(port) + '/');
  if (!url) {
    return std::nullopt;
  }
  std::string origin = url->origin();
  // Only the one spelling the name is written in stands for the origin.
  if (origin_directory_name(origin) != name) {
    return std::nullopt;
  }
  return origin;
}

std::expected<ServerDirectories, std::string> server_directories(std::string_view origin) {
  const auto name = origin_directory_name(origin);
  if (!name) {
    return std::unexpected("invalid server");
  }
  auto config = app_config_dir();
  auto data = app_data_dir();
  auto cache = app_cache_dir();
  // One failed lookup fails the whole call; the error reported is the first in the order config,
  // data, cache.
  if (!config || !data || !cache) {
    return std::unexpected(!config ? config.error() : !data ? data.error() : cache.error());
  }
  return ServerDirectories{.config = *config / "servers" / *name,
                           .data = *data / "servers" / *name,
                           .cache = *cache / "servers" / *name};
}

void remove_server_directories(std::string_view origin) {
  const auto directories = server_directories(origin);
  if (!directories) {
    return;
  }
  for (const auto* directory : {&directories->config, &directories->data, &directories->cache}) {
    // The "servers" directory may be reached through a link, as the program's directories may;
    // the server's own directory and what is in it never are.
    const UniqueFd servers(
        ::open(directory->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A "servers" directory that cannot be opened skips only this round; the remaining directories
    // are still tried.
    if (servers.valid()) {
      static_cast<void>(remove_tree(servers.get(), directory->filename().c_str()));
    }
  }
}

}  // namespace krt::base
