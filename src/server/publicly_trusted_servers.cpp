/*
 * Keeps an ordered list of https origins in memory and mirrors it to a small JSON file. The
 * constructor fills the list from disk once; after that, lookups are answered from memory and a
 * change to the list rewrites the whole file. The lookup and both changing methods take the same
 * mutex, and a change is written while that mutex is still held, so the file follows the order of
 * the changes.
 */
#include "server/publicly_trusted_servers.h"

#include <algorithm>

#include "base/file_io.h"
#include "base/json.h"
#include "base/url/url.h"
#include "base/xdg_dirs.h"

namespace krt::server {
namespace {

constexpr std::string_view kFileName = "publicly_trusted_servers.json";
constexpr std::size_t kFileLimit = 256 * 1024;

std::filesystem::path file_in_config_dir() {
  const auto directory = base::app_config_dir();
  return directory ? *directory / kFileName : std::filesystem::path();
}

// The origins of the file, oldest first: an object whose "origins" member is an array of
// serialised https origins. Anything else is read as no origin at all.
std::vector<std::string> read_origins(const std::filesystem::path& file) {
  if (file.empty()) {
    return {};
  }
  const auto content = base::read_file(file, kFileLimit);
  if (!content) {
    return {};
  }
  const auto document = base::parse_json_document(*content);
  if (!document || !document->is_object() || !document->contains("origins") ||
      !(*document)["origins"].is_array()) {
    return {};
  }
  std::vector<std::string> origins;
  for (const auto& entry : (*document)["origins"]) {
    if (!entry.is_string()) {
      // One bad entry discards the whole list, including the good entries already collected.
      return {};
    }
    const auto& origin = entry.get_ref<const std::string&>();
    const auto url = base::parse_url(origin);
    if (!url || url->scheme != "https" || url->origin() != origin) {
      return {};
    }
    if (std::ranges::find(origins, origin) == origins.end()) {
      origins.push_back(origin);
    }
  }
  if (origins.size() > kPubliclyTrustedLimit) {
    // Entries are oldest first, so with 203 distinct origins and a limit of 200 the first 3 go.
    origins.erase(origins.begin(), origins.begin() + static_cast<std::ptrdiff_t>(
                                                         origins.size() - kPubliclyTrustedLimit));
  }
  return origins;
}

}  // namespace

PubliclyTrustedServers::PubliclyTrustedServers() : PubliclyTrustedServers(file_in_config_dir()) {
}

// The list is read from `m_file`, not from the moved-from parameter; this relies on `m_file` being
// declared before `m_origins`.
PubliclyTrustedServers::PubliclyTrustedServers(std::filesystem::path file)
    : m_file(std::move(file)), m_origins(read_origins(m_file)) {
}

bool PubliclyTrustedServers::contains(std::string_view origin) const {
  const std::scoped_lock lock(m_mutex);
  return std::ranges::find(m_origins, origin) != m_origins.end();
}

void PubliclyTrustedServers::remember(std::string_view origin) {
  const std::scoped_lock lock(m_mutex);
  if (std::ranges::find(m_origins, origin) != m_origins.end()) {
    // A known origin keeps its place, so its age counts from when it was first added, not from its
    // last use.
    return;
  }
  m_origins.emplace_back(origin);
  if (m_origins.size() > kPubliclyTrustedLimit) {
    // Dropping one is enough, since the list was within the limit before; the newcomer stands at
    // the end and stays.
    m_origins.erase(m_origins.begin());
  }
  write_locked();
}

void PubliclyTrustedServers::forget(std::string_view origin) {
  const std::scoped_lock lock(m_mutex);
  const auto found = std::ranges::find(m_origins, origin);
  if (found == m_origins.end()) {
    return;
  }
  m_origins.erase(found);
  write_locked();
}

// The caller must hold `m_mutex`. Locking it again here would deadlock, as std::mutex is not
// recursive.
void PubliclyTrustedServers::write_locked() const {
  // Without a configuration directory the path is empty, and the list lives in memory only.
  if (m_file.empty()) {
    return;
  }
  base::OrderedJson document = base::OrderedJson::object();
  document["origins"] = m_origins;
  // A failed write leaves the memory of this run as it is; the next start knows less.
  if (base::create_directories(m_file.parent_path())) {
    static_cast<void>(base::write_file_atomically(m_file, base::write_json_compact(document)));
  }
}

}  // namespace krt::server
