/*
 * Gives each server its own web session directories and moves the one session of earlier versions
 * into them. web_session_of alone maps an origin to its directories, and the adoption takes its
 * targets from there, so both agree on the place. The adoption belongs before the server's session
 * is first opened, because an entry that already exists there wins over the old one.
 */
#include "server/server_sessions.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/origin_directory.h"
#include "base/remove_tree.h"
#include "base/xdg_dirs.h"

namespace krt::server {
namespace {

constexpr std::string_view kServers = "servers";

// Moves every entry of `from` whose name is not in `kept` into `to` (made when missing).
void move_entries(const std::filesystem::path& from, const std::filesystem::path& to,
                  std::initializer_list<std::string_view> kept) {
  const base::UniqueFd source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!source.valid()) {
    return;
  }
  // The names are gathered before anything moves, since renaming entries while readdir runs leaves
  // open which ones it still returns.
  std::vector<std::string> names;
  if (base::DirectoryListing listing = base::open_listing(source.get())) {
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string_view name = entry->d_name;
      if (!base::is_dot_or_dot_dot(entry->d_name) &&
          std::find(kept.begin(), kept.end(), name) == kept.end()) {
        names.emplace_back(name);
      }
    }
  }
  if (names.empty() || !base::create_directories(to)) {
    return;
  }
  const base::UniqueFd target(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target.valid()) {
    return;
  }
  for (const std::string& name : names) {
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting, and only then is the old entry
    // removed. After any other failure, such as EXDEV between two file systems, it stays where it
    // is and the next run tries again.
    if (::renameat2(source.get(), name.c_str(), target.get(), name.c_str(), RENAME_NOREPLACE) !=
            0 &&
        errno == EEXIST) {
      // The server's session has its own already, newer than the one of earlier versions.
      static_cast<void>(base::remove_tree(source.get(), name.c_str()));
    }
  }
}

}  // namespace

std::expected<shell::WebSession, std::string> web_session_of(std::string_view origin) {
  const auto directories = base::server_directories(origin);
  if (!directories) {
    return std::unexpected(directories.error());
  }
  return shell::WebSession{.data_dir = directories->data, .cache_dir = directories->cache / "web"};
}

void adopt_web_session_of_one_server(std::string_view origin) {
  const auto session = web_session_of(origin);
  const auto data = base::app_data_dir();
  const auto cache = base::app_cache_dir();
  if (!session || !data || !cache) {
    return;
  }
  move_entries(*data, session->data_dir, {kServers});
  move_entries(*cache, session->cache_dir, {kServers, "documents"});
}

}  // namespace krt::server
