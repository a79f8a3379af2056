#include "documents/document_shelf.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/origin_directory.h"
#include "base/unicode.h"
#include "base/xdg_dirs.h"
#include "documents/document_paths.h"
#include "documents/file_names.h"
#include "documents/file_uri.h"
#include "documents/open_document.h"
#include "documents/prune_documents.h"
#include "documents/shelf_list.h"

namespace krt::documents {
namespace {

using base::DirectoryListing;
using base::open_listing;
using base::UniqueFd;
using Clock = std::chrono::system_clock;

// Adds the two parts in nanoseconds before casting to the clock's tick, so the fraction of a
// second survives as far as that tick allows: 5 s and 250 ns become 5,000,000,250 ns on a clock
// that counts nanoseconds.
Clock::time_point time_of(const timespec& time) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

// A directory of the cache's layout below `parent_fd`: never reached through a link.
UniqueFd open_directory_in(int parent_fd, const char* name) {
  // O_NOFOLLOW covers just the last component of a path, so callers pass a single name and go down
  // one directory at a time from an open descriptor. A missing entry, a link or a plain file all
  // give an invalid UniqueFd, which callers treat as "not there".
  return UniqueFd(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The name and the status come from the same directory entry; size and times are taken from this
// one fstatat result, so they belong together.
struct StoredFile {
  std::string name;
  struct stat info {};
};

// The document file of an open version directory: a regular file whose name is one the store
// writes (a safe document name in UTF-8); the newest when there are more. The store's
// temporary file and whatever else was put there do not count.
std::optional<StoredFile> document_file_in(int version_fd) {
  DirectoryListing listing = open_listing(version_fd);
  if (!listing) {
    return std::nullopt;
  }
  std::optional<StoredFile> found;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    // The test for a leading dot also drops "." and "..". A name that safe_file_name would change
    // is not one the store wrote, so it is passed over rather than corrected.
    if (name.starts_with('.') || !base::is_valid_utf8(name) || safe_file_name(name) != name ||
        !is_document_name(name)) {
      continue;
    }
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW a link is reported as a link and fails S_ISREG, whatever it points
    // to.
    if (::fstatat(version_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    // On equal times the file met first stays. The order of readdir is unspecified, so such a tie
    // has no fixed winner.
    if (!found || time_of(info.st_mtim) > time_of(found->info.st_mtim)) {
      found = StoredFile{std::string(name), info};
    }
  }
  return found;
}

// The newest version of the document whose id directory is open as `id_fd`; adds the sizes of
// the files of all its versions to `held` when given.
std::optional<RecentDocument> newest_version_in(int id_fd, std::uint64_t* held = nullptr) {
  DirectoryListing listing = open_listing(id_fd);
  if (!listing) {
    return std::nullopt;
  }
  std::optional<RecentDocument> newest;
  Clock::time_point newest_stored;
  while (const dirent* entry = ::readdir(listing.get())) {
    // The marker that keep_document_command creates lies in this same directory; as a regular file
    // it could not be opened as a version directory either.
    if (!is_valid_id(entry->d_name)) {
      continue;
    }
    const UniqueFd version = open_directory_in(id_fd, entry->d_name);
    if (!version.valid()) {
      continue;
    }
    auto file = document_file_in(version.get());
    if (!file) {
      continue;
    }
    // Counted before the comparison below, so older versions are included: a document with
    // versions of 3 MB and 5 MB adds 8 MB, whichever is the newest.
    if (held != nullptr) {
      *held += static_cast<std::uint64_t>(file->info.st_size);
    }
    const Clock::time_point stored = time_of(file->info.st_mtim);
    if (newest && stored < newest_stored) {
      continue;
    }
    newest_stored = stored;
    // The ids of the document and server and the kept flag are left for list_and_measure, which
    // knows them. The access time can lie before the modification time, for instance on a mount
    // that does not update it, so the later of the two counts as opened: a file just stored never
    // looks older than its storing.
    newest = RecentDocument{
        .document_id = {},
        .version_id = entry->d_name,
        .file_name = std::move(file->name),
        .size = static_cast<std::uint64_t>(file->info.st_size),
        .opened = std::max(stored, time_of(file->info.st_atim)),
        .stored = stored,
        .server = {},
        .kept = false,
    };
  }
  return newest;
}

// The size of the file of the version a kept document keeps (newest_version of
// prune_documents.h), whose id directory is open as `id_fd`; 0 when it has none.
std::uint64_t kept_size(int id_fd) {
  // newest_version gives an empty name when there is no version; the descriptor then stays invalid
  // and the size is 0.
  const std::string name = newest_version(id_fd);
  const UniqueFd version = name.empty() ? UniqueFd() : open_directory_in(id_fd, name.c_str());
  const auto file = version.valid() ? document_file_in(version.get()) : std::nullopt;
  return file ? static_cast<std::uint64_t>(file->info.st_size) : 0;
}

// list_recent_documents, adding what the documents directory holds to `usage` when given.
std::vector<RecentDocument> list_and_measure(const std::filesystem::path& documents_directory,
                                             std::string_view server, CacheUsage* usage) {
  std::vector<RecentDocument> documents;
  const UniqueFd cache(::open(documents_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory that cannot be opened, such as one for a server with nothing stored yet, is an
  // empty list and not an error.
  if (!cache.valid()) {
    return documents;
  }
  DirectoryListing listing = open_listing(cache.get());
  if (!listing) {
    return documents;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!is_valid_id(entry->d_name)) {
      continue;
    }
    const UniqueFd id = open_directory_in(cache.get(), entry->d_name);
    if (!id.valid()) {
      continue;
    }
    std::uint64_t held = 0;
    // The sizes are asked for only when the caller measures; otherwise a null pointer turns the
    // summing off.
    auto newest = newest_version_in(id.get(), usage != nullptr ? &held : nullptr);
    const bool kept = is_kept(id.get());
    if (usage != nullptr) {
      usage->total += held;
      // Only the version that is kept counts as kept space, while the total has them all: a kept
      // document with versions of 3 MB and 5 MB, the second being the kept one, adds 8 to the
      // total and 5 to the kept. With nothing held, the second look into the directory is skipped.
      usage->kept += kept && held > 0 ? kept_size(id.get()) : 0;
    }
    // A document directory without a usable version gives no entry.
    if (newest) {
      newest->document_id = entry->d_name;
      newest->server = std::string(server);
      newest->kept = kept;
      documents.push_back(std::move(*newest));
    }
  }
  return documents;
}

// Equal times fall back to the server and then the document id, so entries of different documents
// have a definite order whatever order readdir gave them in.
bool most_recently_opened_first(const RecentDocument& a, const RecentDocument& b) {
  if (a.opened != b.opened) {
    return a.opened > b.opened;
  }
  return a.server != b.server ? a.server < b.server : a.document_id < b.document_id;
}

// Calls `visit` with the origin and the documents directory of each server directory below
// `servers_directory`: real directories named for a server, holding a real "documents"
// directory.
template <typename Visit>
void for_each_server_documents_dir(const std::filesystem::path& servers_directory, Visit visit) {
  const UniqueFd servers(::open(servers_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!servers.valid()) {
    return;
  }
  DirectoryListing listing = open_listing(servers.get());
  if (!listing) {
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    // The directory name has to translate back to an origin; other entries in the servers
    // directory are skipped.
    const auto origin = base::origin_of_directory_name(entry->d_name);
    if (!origin) {
      continue;
    }
    const UniqueFd server = open_directory_in(servers.get(), entry->d_name);
    // Both levels are opened without following links before the path is handed out. The
    // descriptors serve as a check only: `visit` gets a path and opens it again itself.
    if (!server.valid() || !open_directory_in(server.get(), "documents").valid()) {
      continue;
    }
    const auto directory = server_documents_dir(servers_directory, *origin);
    if (directory) {
      visit(*origin, *directory);
    }
  }
}

// The page of a shelf whose entries are `by_key`, in the order `order` (see DocumentShelf::page).
template <typename OrderSet, typename ByKey>
DocumentShelf::Page page_of(const OrderSet& order, const ByKey& by_key, const CacheUsage& usage,
                            std::size_t offset, std::size_t count, std::string_view first_server) {
  // The servers in the order their groups come: the first one, then by their most recently
  // opened document, which the order meets first.
  std::vector<std::string_view> servers;
  // The keys are views into the keys of `order` and into `first_server`, and the groups point into
  // `by_key`. None of these may change while this runs, which is why page calls it with m_mutex
  // held.
  std::map<std::string_view, std::vector<const RecentDocument*>, std::less<>> groups;
  servers.push_back(first_server);
  // Creating this group beforehand puts the first server in front and keeps the loop from adding
  // it to `servers` a second time. If it has no documents, the group stays empty and adds nothing
  // to the page.
  groups[first_server];
  for (const auto& [opened, key] : order) {
    auto [group, added] = groups.try_emplace(key.first);
    if (added) {
      servers.push_back(key.first);
    }
    // at() relies on each key of `order` having its entry in `by_key`; a key without one would
    // throw here.
    group->second.push_back(&by_key.at(key));
  }
  DocumentShelf::Page page;
  page.total = order.size();
  page.usage = usage;
  // Offset and count run over the grouped sequence, not over `order`. With a1, b1, a2 in `order`
  // and B as the first server, the sequence is b1, a1, a2; offset 1 and count 2 give a1 and a2,
  // and the total is 3. An offset past the end gives no documents but still the total.
  std::size_t skipped = 0;
  for (const std::string_view server : servers) {
    for (const RecentDocument* document : groups[server]) {
      if (skipped < offset) {
        ++skipped;
      } else if (page.documents.size() < count) {
        page.documents.push_back(*document);
      }
    }
  }
  return page;
}

}  // namespace

std::vector<RecentDocument> list_recent_documents(const std::filesystem::path& documents_directory,
                                                  std::string_view server) {
  // The walk yields entries in directory order, so the sorting is done here.
  std::vector<RecentDocument> documents = list_and_measure(documents_directory, server, nullptr);
  std::sort(documents.begin(), documents.end(), most_recently_opened_first);
  return documents;
}

// Unlike the shelf, which shows the newest version of a document, this lists all versions that
// have a document file. Directories that cannot be opened are left out without an error.
std::vector<StoredVersion> list_stored_versions(const std::filesystem::path& documents_directory) {
  std::vector<StoredVersion> versions;
  const UniqueFd cache(::open(documents_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cache.valid()) {
    return versions;
  }
  DirectoryListing ids = open_listing(cache.get());
  if (!ids) {
    return versions;
  }
  while (const dirent* id_entry = ::readdir(ids.get())) {
    if (!is_valid_id(id_entry->d_name)) {
      continue;
    }
    const UniqueFd id = open_directory_in(cache.get(), id_entry->d_name);
    if (!id.valid()) {
      continue;
    }
    DirectoryListing listing = open_listing(id.get());
    if (!listing) {
      continue;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
      if (!is_valid_id(entry->d_name)) {
        continue;
      }
      const UniqueFd version = open_directory_in(id.get(), entry->d_name);
      if (!version.valid()) {
        continue;
      }
      auto file = document_file_in(version.get());
      if (!file) {
        continue;
      }
      // Whole nanoseconds since the epoch, independent of the tick of system_clock: 2 s and 5 ns
      // give 2,000,000,005.
      const auto nanoseconds = [](const timespec& time) {
        return std::chrono::nanoseconds(std::chrono::seconds(time.tv_sec) +
                                        std::chrono::nanoseconds(time.tv_nsec))
            .count();
      };
      const std::int64_t modified = nanoseconds(file->info.st_mtim);
      versions.push_back(StoredVersion{
          .document_id = id_entry->d_name,
          .version_id = entry->d_name,
          .file_name = file->name,
          .file = documents_directory / id_entry->d_name / entry->d_name / file->name,
          .size = static_cast<std::uint64_t>(file->info.st_size),
          .modified_ns = modified,
          .opened_ns = std::max(modified, nanoseconds(file->info.st_atim)),
      });
    }
  }
  // Sorted by document and then version, as readdir promises no order; the result is the same for
  // the same cache content.
  std::sort(versions.begin(), versions.end(), [](const StoredVersion& a, const StoredVersion& b) {
    return std::tie(a.document_id, a.version_id) < std::tie(b.document_id, b.version_id);
  });
  return versions;
}

// A single walk fills both the list and the usage. The limit is only carried along in the result:
// nothing is removed here, so `removed` stays false and the caller compares the total with the
// limit.
CacheReading read_documents_of_every_server(const std::filesystem::path& servers_directory,
                                            std::uint64_t limit) {
  CacheReading reading{.documents = {},
                       .usage = {.total = 0, .kept = 0, .limit = limit, .removed = false}};
  for_each_server_documents_dir(
      servers_directory, [&](const std::string& origin, const std::filesystem::path& directory) {
        auto listed = list_and_measure(directory, origin, &reading.usage);
        std::move(listed.begin(), listed.end(), std::back_inserter(reading.documents));
      });
  // Sorted once over all servers, since list_and_measure leaves each server's part unsorted.
  std::sort(reading.documents.begin(), reading.documents.end(), most_recently_opened_first);
  return reading;
}

std::vector<RecentDocument> list_documents_of_every_server(
    const std::filesystem::path& servers_directory) {
  // The limit of 0 has no effect, as the usage it would go into is dropped.
  return read_documents_of_every_server(servers_directory, 0).documents;
}

void prune_documents_of_every_server(const std::filesystem::path& servers_directory) {
  for_each_server_documents_dir(servers_directory,
                                [](const std::string&, const std::filesystem::path& directory) {
                                  prune_documents(directory);
                                });
}

std::expected<std::filesystem::path, std::string> recent_document_file(
    const std::filesystem::path& documents_directory, std::string_view document_id,
    std::string_view version_id) {
  const std::string no_such(kNoSuchDocument);
  // The ids come from the caller and are about to be used as directory names, so both have to be
  // valid ids first. This and the failures below give the same answer: the document is not there.
  if (!is_valid_id(document_id) || !is_valid_id(version_id)) {
    return std::unexpected(no_such);
  }
  const UniqueFd cache(::open(documents_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cache.valid()) {
    return std::unexpected(no_such);
  }
  const UniqueFd id = open_directory_in(cache.get(), std::string(document_id).c_str());
  if (!id.valid()) {
    return std::unexpected(no_such);
  }
  const UniqueFd version = open_directory_in(id.get(), std::string(version_id).c_str());
  if (!version.valid()) {
    return std::unexpected(no_such);
  }
  const auto file = document_file_in(version.get());
  if (!file) {
    return std::unexpected(no_such);
  }
  // The file name is the one found in the directory, so callers need to know only the two ids. The
  // descriptors close on return, and whoever uses the path resolves it anew.
  return documents_directory / document_id / version_id / file->name;
}

void mark_opened(const std::filesystem::path& file) {
  // The special values go in the nanoseconds field; the seconds are ignored. The modification time
  // must stay as it is, because newest_version_in uses it to tell which version is the newest;
  // touching it would turn an old version into the newest by opening it. A failure is ignored:
  // only the remembered time of opening is lost.
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  static_cast<void>(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

std::shared_ptr<DocumentShelf> DocumentShelf::start(std::string chosen_origin,
                                                    StartOptions options) {
  auto shelf = std::make_shared<DocumentShelf>();
  auto cache = base::app_cache_dir();
  auto servers = servers_cache_dir();
  // Without cache directories the shelf is filled with nothing right away, so page does not wait
  // for a reading that will never come. m_servers and m_list_file stay empty, which turns stored
  // and the saving of the list off.
  if (!cache || !servers) {
    shelf->fill({});
    return shelf;
  }
  // The members are copied from the paths before the captures below move them away, and they are
  // set before the thread exists, so no lock is needed.
  shelf->m_servers = *servers;
  shelf->m_changed = std::move(options.on_change);
  shelf->m_cache = *cache;
  shelf->m_list_file = *servers / kShelfListFileName;
  shelf->m_limit = options.cache_limit;
  // The captured shared_ptr keeps the shelf alive until the reading is over, even if everyone else
  // has let go of it, as the thread is detached.
  const auto read = [shelf, cache = std::move(*cache), servers = std::move(*servers),
                     chosen_origin = std::move(chosen_origin),
                     before_reading = std::move(options.before_reading),
                     wait = options.wait_for_first_page] {
    // The first page of the window comes first: on a busy machine this thread waits for it,
    // however large the cache.
    static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19));
    if (before_reading) {
      before_reading();
    }
    // A low priority alone does not keep the walk of a large cache from slowing the first page
    // down (the two cores of a small machine, the file system's locks and the process's memory
    // map are shared), so it waits for that page, or for a reader who asks for the shelf.
    if (wait) {
      std::unique_lock lock(shelf->m_mutex);
      // m_may_read is tested before sleeping, so a read_now that came earlier ends the wait at
      // once. When the time runs out the reading starts anyway.
      shelf->m_reading_wanted.wait_for(lock, *wait, [&shelf] { return shelf->m_may_read; });
    }
    std::vector<RecentDocument> documents;
    try {
      adopt_documents_of_one_server_cache(cache, chosen_origin);
      // Pruning goes before the reading below, or the walk would list and measure versions that
      // are about to go.
      prune_documents_of_every_server(servers);
      // One walk of the cache lists the shelf and measures the cache: a cache within its limit,
      // the usual case, is not walked again before the shelf is read. Only one over its limit
      // is, to remove what goes for space, and then listed anew.
      const std::scoped_lock limiting(shelf->m_limiting);
      CacheReading reading = read_documents_of_every_server(servers, shelf->limit_locked());
      if (reading.usage.total > reading.usage.limit) {
        reading.usage = keep_cache_within(servers, reading.usage.limit);
        if (reading.usage.removed) {
          reading.documents = list_documents_of_every_server(servers);
        }
      }
      // Stored before fill sets m_read, so the first page from the finished reading does not show
      // its documents with an older usage.
      shelf->measured(reading.usage);
      documents = std::move(reading.documents);
    } catch (...) {
      // Out of memory: the shelf stays empty this time; nothing else depends on it.
    }
    // Told before the shelf is read: whoever asks for the shelf after this finds it told.
    if (shelf->m_changed) {
      shelf->m_changed({});
    }
    // Runs after a failure too: page waits for m_read without a time limit, and a reading that
    // never got here would leave it waiting for good.
    shelf->fill(std::move(documents));
  };
  try {
    // The thread gets a copy of `read`, so the original can still be called below when no thread
    // can be started; start then returns after the reading.
    std::thread(read).detach();
  } catch (const std::system_error&) {
    read();
  }
  return shelf;
}

// Ends the delay before the reading. The flag is set under the lock so that the waiting thread
// cannot miss it between its test and its sleep; further calls find it set and do nothing.
void DocumentShelf::read_now() {
  {
    const std::scoped_lock lock(m_mutex);
    if (m_may_read) {
      return;
    }
    m_may_read = true;
  }
  m_reading_wanted.notify_all();
}

void read_after_first_page(shell::Shell& shell, const std::shared_ptr<DocumentShelf>& shelf) {
  // The callback holds its own reference, so the shelf is still there when the page has loaded.
  shell.when_first_page_loaded([shelf] { shelf->read_now(); });
}

// Call with m_limiting held, as both callers do: it guards m_limit, which is worked out once and
// then reused.
std::uint64_t DocumentShelf::limit_locked() {
  // The file system is asked on the thread that first needs the limit, never at start-up.
  if (!m_limit) {
    m_limit = default_cache_limit(m_cache);
  }
  return *m_limit;
}

// Takes m_mutex for itself, so it must not be called with that lock held; holding m_limiting is
// fine.
void DocumentShelf::measured(CacheUsage usage) {
  const std::scoped_lock lock(m_mutex);
  m_usage = usage;
}

// Brings the cache back within its limit after a version was stored in `version_directory`. The
// new version does not enter the shelf here unless something was removed and the cache is listed
// anew; note_opened is the other way in.
void DocumentShelf::stored(std::string_view server,
                           const std::filesystem::path& version_directory) {
  if (m_servers.empty()) {
    return;
  }
  const std::scoped_lock limiting(m_limiting);
  const CacheUsage usage = keep_cache_within(m_servers, limit_locked(), version_directory);
  measured(usage);
  if (m_changed) {
    // Removal may have touched any server's cache, so an empty name is passed then in place of the
    // one that stored.
    m_changed(usage.removed ? std::string_view() : server);
  }
  if (!usage.removed) {
    return;
  }
  // Versions went: the shelf shows what the cache holds now, with what was opened since kept.
  std::vector<RecentDocument> documents = list_documents_of_every_server(m_servers);
  const std::scoped_lock lock(m_mutex);
  std::map<Key, RecentDocument> by_key;
  for (RecentDocument& document : documents) {
    Key key{document.server, document.document_id};
    // For the same version the later time wins: if the disk says 10:00 and the shelf 10:05, 10:05
    // stays. For another version the time read from the disk is used.
    if (const auto known = m_by_key.find(key);
        known != m_by_key.end() && known->second.version_id == document.version_id) {
      document.opened = std::max(document.opened, known->second.opened);
    }
    by_key.emplace(std::move(key), std::move(document));
  }
  // Cleared only after the times were carried over, as `known` points into m_by_key. Entries whose
  // documents are gone from the cache disappear this way.
  m_by_key.clear();
  m_order.clear();
  for (auto& [key, document] : by_key) {
    put_locked(std::move(document));
  }
  changed_locked();
}

// A shelf of given entries with no cache behind it: its list file path is empty, so nothing is
// written, and it counts as read from the start.
std::shared_ptr<DocumentShelf> DocumentShelf::of(std::vector<RecentDocument> documents) {
  auto shelf = std::make_shared<DocumentShelf>();
  shelf->fill(std::move(documents));
  return shelf;
}

void DocumentShelf::fill(std::vector<RecentDocument> documents) {
  {
    const std::scoped_lock lock(m_mutex);
    // What the program opened while the cache was being read is newer than what was read.
    for (RecentDocument& document : documents) {
      if (!m_by_key.contains({document.server, document.document_id})) {
        put_locked(std::move(document));
      }
    }
    // Set before changed_locked and under the same lock, because the list writer ignores changes
    // as long as the cache has not been read.
    m_read = true;
    changed_locked();
  }
  m_filled.notify_all();
}

// Inserts or replaces an entry; m_mutex must be held. The opened time is part of the key in
// m_order, so the old pair has to be removed with the old time. Otherwise it would remain beside
// the new one and the document would appear twice.
void DocumentShelf::put_locked(RecentDocument document) {
  Key key{document.server, document.document_id};
  if (const auto found = m_by_key.find(key); found != m_by_key.end()) {
    m_order.erase({found->second.opened, found->first});
    m_by_key.erase(found);
  }
  // The order takes a copy of the key and the time first, since the next line moves both the key
  // and the document away.
  m_order.emplace(document.opened, key);
  m_by_key.emplace(std::move(key), std::move(document));
}

DocumentShelf::Page DocumentShelf::page(std::size_t offset, std::size_t count,
                                        std::string_view first_server, Answer answer) {
  // Has to come before the lock, as read_now takes m_mutex itself. A reader asking for a page thus
  // also ends the delay of the reading.
  read_now();
  std::unique_lock lock(m_mutex);
  if (!m_read && answer == Answer::at_once) {
    read_last_list_locked();
  }
  // With no usable list from the last run there is nothing to show yet, so even an at_once call
  // goes on to the wait below.
  if (!m_read && answer == Answer::at_once && !m_last_order.empty()) {
    Page page;
    if (m_by_key.empty()) {
      page = page_of(m_last_order, m_last_by_key, m_last_usage, offset, count, first_server);
      page.provisional = true;
      return page;
    }
    // What the program stored or opened since it started is newer than the last run's list.
    auto by_key = m_last_by_key;
    auto order = m_last_order;
    for (const auto& [key, document] : m_by_key) {
      if (const auto last = by_key.find(key); last != by_key.end()) {
        order.erase({last->second.opened, key});
        by_key.erase(last);
      }
      order.emplace(document.opened, key);
      by_key.emplace(key, document);
    }
    page = page_of(order, by_key, m_last_usage, offset, count, first_server);
    page.provisional = true;
    return page;
  }
  // The wait releases m_mutex, so fill can take it and set m_read.
  m_filled.wait(lock, [this] { return m_read; });
  return page_of(m_order, m_by_key, m_usage, offset, count, first_server);
}

void DocumentShelf::read_last_list_locked() {
  if (m_last_list_read || m_list_file.empty()) {
    return;
  }
  // Set before trying, so a missing or unreadable list is looked for once and not again with each
  // page.
  m_last_list_read = true;
  const auto text = base::read_file(m_list_file, kMaxShelfListBytes);
  if (!text) {
    return;
  }
  auto list = parse_shelf_list(*text);
  if (!list) {
    return;
  }
  // What pruning removes at this start is still listed until the reading is done: pruning
  // goes by the version directories' times, which the list does not hold.
  for (RecentDocument& document : list->documents) {
    Key key{document.server, document.document_id};
    // When the list names a document twice, the first entry stays; adding the second pair to the
    // order alone would break its match with the map.
    if (m_last_by_key.contains(key)) {
      continue;
    }
    m_last_order.emplace(document.opened, key);
    m_last_by_key.emplace(std::move(key), std::move(document));
  }
  m_last_usage = list->usage;
}

// Destroying the jthread m_list_writer requests its stop and joins it, which is why the thread can
// use a plain `this`. Its wait tests the condition once more on a stop, so a change not yet saved
// is still written if the cache has been read.
DocumentShelf::~DocumentShelf() = default;

// Call with m_mutex held after a change to the entries. The writer thread is started by the first
// change; a counter rather than a flag lets it notice changes that come while it is writing.
void DocumentShelf::changed_locked() {
  if (m_list_file.empty()) {
    return;
  }
  ++m_changes;
  if (!m_list_writer.joinable()) {
    try {
      m_list_writer = std::jthread([this](const std::stop_token& stop) { write_lists(stop); });
    } catch (const std::system_error&) {
      // No thread: the list stays as it is; the next start waits for its reading instead.
      return;
    }
  }
  m_list_wanted.notify_all();
}

void DocumentShelf::write_lists(const std::stop_token& stop) {
  static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19));
  std::unique_lock lock(m_mutex);
  // The first list after the start's reading is mostly the one the last run left: that one is
  // not written again.
  bool first = true;
  for (;;) {
    // Only a shelf that has read the cache is written: before, it knows only what the program
    // did meanwhile.
    if (!m_list_wanted.wait(lock, stop,
                            [this] { return m_read && m_changes != m_changes_written; })) {
      return;
    }
    // Taken together with the copy of the entries. If the counter is 5 here and 7 after writing, 5
    // is recorded as written, the condition holds again and one more pass saves both later
    // changes.
    const std::uint64_t changes = m_changes;
    std::string text;
    try {
      ShelfList list;
      list.documents.reserve(m_order.size());
      for (const auto& [opened, key] : m_order) {
        list.documents.push_back(m_by_key.at(key));
      }
      list.usage = m_usage;
      // The copy is complete, so the lock is given up for the slow part: pages and openings need
      // not wait for the text or the disk.
      lock.unlock();
      text = shelf_list_text(list);
    } catch (const std::bad_alloc&) {
      // Memory can run out while copying, with the lock held, or while making the text, without
      // it; the loop goes on with it held in either case.
      if (!lock.owns_lock()) {
        lock.lock();
      }
      // Counted as written although it was not, or the loop would try again at once and without
      // end. The next change brings another attempt.
      m_changes_written = changes;
      continue;
    }
    // A list that cannot be read does not equal the text, so it is written. Later passes skip the
    // comparison, as `first` is false by then.
    const bool unchanged = first && base::read_file(m_list_file, kMaxShelfListBytes) == text;
    first = false;
    if (!unchanged) {
      // Best effort, as the list is only a shortcut for the next start.
      static_cast<void>(base::write_file_atomically(m_list_file, text));
    }
    lock.lock();
    m_changes_written = changes;
  }
}

void DocumentShelf::note_opened(std::string_view server, std::string_view document_id,
                                std::string_view version_id, const std::filesystem::path& file) {
  struct stat info {};
  // A file that is gone, or is no regular file, leaves the shelf as it was.
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return;
  }
  RecentDocument opened{
      .document_id = std::string(document_id),
      .version_id = std::string(version_id),
      .file_name = file.filename().string(),
      .size = static_cast<std::uint64_t>(info.st_size),
      .opened = Clock::now(),
      .stored = time_of(info.st_mtim),
      .server = std::string(server),
      .kept = false,
  };
  const std::scoped_lock lock(m_mutex);
  // With version 2 stored at 10:00 on the shelf, opening version 1 from 9:00 at 11:00 keeps
  // version 2 as the entry but moves it to 11:00. The copy is needed because put_locked erases the
  // entry `found` points to.
  if (const auto found = m_by_key.find(Key{server, document_id});
      found != m_by_key.end() && found->second.version_id != version_id &&
      found->second.stored > opened.stored) {
    // An older version opened again: the document's newest version stays its entry.
    RecentDocument newest = found->second;
    newest.opened = opened.opened;
    put_locked(std::move(newest));
    changed_locked();
    return;
  } else if (found != m_by_key.end()) {
    // Opening says nothing about keeping, so the flag of the replaced entry is carried over.
    opened.kept = found->second.kept;
  }
  put_locked(std::move(opened));
  changed_locked();
}

bool DocumentShelf::set_kept(std::string_view server, std::string_view document_id, bool kept) {
  const std::scoped_lock lock(m_mutex);
  const auto found = m_by_key.find(Key{server, document_id});
  if (found == m_by_key.end()) {
    return false;
  }
  // Changed in place: the flag is not part of the key in m_order, so the entry need not be put in
  // anew.
  found->second.kept = kept;
  changed_locked();
  return true;
}

void DocumentShelf::forget_server(std::string_view server) {
  const std::scoped_lock lock(m_mutex);
  // Removed from the last run's list as well, or a provisional page could still show the server's
  // documents.
  for (auto* shelf : {&m_by_key, &m_last_by_key}) {
    auto& order = shelf == &m_by_key ? m_order : m_last_order;
    for (auto entry = shelf->begin(); entry != shelf->end();) {
      if (entry->first.first == server) {
        // The pair in the order is built from the entry, so it has to go before the entry is
        // erased.
        order.erase({entry->second.opened, entry->first});
        entry = shelf->erase(entry);
      } else {
        ++entry;
      }
    }
  }
  changed_locked();
}

// "total" counts the whole shelf and not the documents on this page, so a caller can tell whether
// more follow. "opened" is in milliseconds since the epoch.
base::OrderedJson recent_documents_answer(const DocumentShelf::Page& page) {
  base::OrderedJson list = base::OrderedJson::array();
  for (const RecentDocument& document : page.documents) {
    list.push_back({
        {"server", document.server},
        {"document", document.document_id},
        {"version", document.version_id},
        {"name", document.file_name},
        {"size", document.size},
        {"opened",
         std::chrono::duration_cast<std::chrono::milliseconds>(document.opened.time_since_epoch())
             .count()},
        {"kept", document.kept},
    });
  }
  return base::OrderedJson{
      {"documents", std::move(list)},
      {"total", page.total},
      {"usage",
       {{"total", page.usage.total}, {"kept", page.usage.kept}, {"limit", page.usage.limit}}},
      {"provisional", page.provisional}};
}

namespace {

// A non-negative whole number member of the call's arguments, or `otherwise` when it is absent.
std::optional<std::size_t> count_argument(const base::OrderedJson& args, std::string_view name,
                                          std::size_t otherwise) {
  const auto member = args.find(name);
  if (member == args.end()) {
    return otherwise;
  }
  // Fractions, strings and negative numbers give no value, which the caller reports as an invalid
  // page. Even 5.0 is refused, as it is not stored as an integer.
  if (!member->is_number_integer() || member->get<std::int64_t>() < 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(member->get<std::int64_t>());
}

}  // namespace

shell::CommandSpec recent_documents_command(std::shared_ptr<DocumentShelf> shelf,
                                            std::function<std::string()> chosen_server) {
  shell::CommandSpec spec;
  spec.name = "recent_documents";
  // On a worker because page may wait for the whole reading of the cache.
  spec.execution = shell::Execution::Worker;
  spec.handler = [shelf = std::move(shelf), chosen_server = std::move(chosen_server)](
                     const shell::CommandCall& call) -> shell::CommandResult {
    const auto offset = count_argument(call.args, "offset", 0);
    const auto limit = count_argument(call.args, "limit", kShelfPageDefault);
    const auto settled = call.args.find("settled");
    if (!offset || !limit || (settled != call.args.end() && !settled->is_boolean())) {
      return std::unexpected(std::string(kInvalidPage));
    }
    // A call without "settled" accepts a provisional page; with true it waits until the cache has
    // been read.
    const bool after_reading = settled != call.args.end() && settled->get<bool>();
    // A limit above kShelfPageLimit is lowered, not refused. The chosen server is asked for with
    // each call, so a change of server takes effect on the next page.
    return recent_documents_answer(shelf->page(
        *offset, std::min(*limit, kShelfPageLimit), chosen_server(),
        after_reading ? DocumentShelf::Answer::after_reading : DocumentShelf::Answer::at_once));
  };
  return spec;
}

// The handler holds `shell` by reference, so the shell has to outlive the command.
shell::CommandSpec open_recent_document_command(shell::Shell& shell,
                                                std::shared_ptr<DocumentShelf> shelf) {
  shell::CommandSpec spec;
  spec.name = "open_recent_document";
  spec.string_args = {"server", "document", "version"};
  spec.execution = shell::Execution::Worker;
  spec.handler =
      [&shell, shelf = std::move(shelf)](const shell::CommandCall& call) -> shell::CommandResult {
    const std::string server = call.args["server"].get<std::string>();
    const auto directory = documents_dir(server);
    if (!directory) {
      // A server without a directory cannot hold the document, so it gets the same answer as an
      // unknown document; other errors pass through.
      return std::unexpected(directory.error() == kNoServerDirectory ? std::string(kNoSuchDocument)
                                                                     : directory.error());
    }
    const std::string document = call.args["document"].get<std::string>();
    const std::string version = call.args["version"].get<std::string>();
    const auto file = recent_document_file(*directory, document, version);
    if (!file) {
      return std::unexpected(file.error());
    }
    mark_opened(*file);
    if (auto opened = shell.open_with_default_handler(file_uri(*file)); !opened) {
      return std::unexpected(std::string(kNoAppPrefix) + opened.error());
    }
    // Reached only when the file was handed over, so a failed opening does not move the document
    // up on the shelf.
    shelf->note_opened(server, document, version, *file);
    return base::OrderedJson(nullptr);
  };
  return spec;
}

shell::CommandSpec keep_document_command(std::shared_ptr<DocumentShelf> shelf) {
  shell::CommandSpec spec;
  spec.name = "keep_document";
  spec.string_args = {"server", "document"};
  spec.execution = shell::Execution::Worker;
  spec.handler = [shelf =
                      std::move(shelf)](const shell::CommandCall& call) -> shell::CommandResult {
    const auto keep = call.args.find("keep");
    if (keep == call.args.end() || !keep->is_boolean()) {
      return std::unexpected(std::string(kInvalidKeep));
    }
    const std::string server = call.args["server"].get<std::string>();
    const std::string document = call.args["document"].get<std::string>();
    const std::string no_such(kNoSuchDocument);
    const auto directory = documents_dir(server);
    if (!directory || !is_valid_id(document)) {
      return std::unexpected(no_such);
    }
    const UniqueFd cache(::open(directory->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd id =
        cache.valid() ? open_directory_in(cache.get(), document.c_str()) : UniqueFd();
    // There must be a version with a document file: an empty document directory cannot be kept or
    // released.
    if (!id.valid() || !newest_version_in(id.get())) {
      return std::unexpected(no_such);
    }
    if (keep->get<bool>()) {
      // The marker's existence is what counts. Without O_EXCL, keeping a document twice succeeds,
      // and O_NOFOLLOW refuses a link in the marker's place.
      const UniqueFd marker(
          ::openat(id.get(), kKeptMarker, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (!marker.valid()) {
        return std::unexpected(base::os_error_text("cannot keep", *directory / document, errno));
      }
    } else if (::unlinkat(id.get(), kKeptMarker, 0) != 0 && errno != ENOENT) {
      return std::unexpected(base::os_error_text("cannot release", *directory / document, errno));
    }
    // The marker is already in place or gone on disk, and is_kept reads that state at the next
    // walk. The result is not needed: false just means that the shelf has no entry for the
    // document.
    shelf->set_kept(server, document, keep->get<bool>());
    return base::OrderedJson{{"kept", keep->get<bool>()}};
  };
  return spec;
}

}  // namespace krt::documents
