#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "documents/cache_limit.h"
#include "shell/api/shell_api.h"

// The shelf: the documents of the cache, for the reader to open while the server is away.
// Only the program's own pages may ask for it, and they name a document by the ids the listing
// gave, never by a path.
namespace krt::documents {

struct RecentDocument {
  std::string document_id;
  std::string version_id;
  std::string file_name;  // the file's own name in the cache
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point opened;
  std::chrono::system_clock::time_point stored;  // the file's modification time
  std::string server;                            // the origin of the server whose document it is
  bool kept = false;                             // the reader keeps it on this computer

  bool operator==(const RecentDocument&) const = default;
};

// The commands' answers besides the system's own.
inline constexpr std::string_view kNoSuchDocument = "no such document";
inline constexpr std::string_view kInvalidPage = "invalid page";

// One entry per document of one server's documents directory: its newest version (the one stored
// last), with the name, size and time it was last opened of its file; the most recently opened
// first. Only what the cache's layout allows is listed: an id directory holding version
// directories, each holding one read-only document file. Nothing is followed through a link, and
// files or directories anywhere else are left out. A cache that cannot be listed lists nothing. The
// entries name `server` as theirs.
std::vector<RecentDocument> list_recent_documents(const std::filesystem::path& documents_directory,
                                                  std::string_view server = {});

// One stored version of a document, as the cache holds it.
struct StoredVersion {
  std::string document_id;
  std::string version_id;
  std::string file_name;         // the file's own name in the cache
  std::filesystem::path file;    // <documents directory>/<document id>/<version id>/<file name>
  std::uint64_t size = 0;        // the file's size in bytes
  std::int64_t modified_ns = 0;  // its modification time, nanoseconds since 1970
  std::int64_t opened_ns = 0;    // when it was opened last: its access time, or modified_ns
                                 // when that is later (see mark_opened)

  bool operator==(const StoredVersion&) const = default;
};

// Every stored version of one server's documents directory, by the rules of the listing above
// (its document file, never reached through a link), sorted by document id and version id. A
// cache that cannot be listed lists nothing.
std::vector<StoredVersion> list_stored_versions(const std::filesystem::path& documents_directory);

// The entries of every server below `servers_directory` (see document_paths.h), in the same
// order. Only directories whose name is a server's count, never reached through a link.
std::vector<RecentDocument> list_documents_of_every_server(
    const std::filesystem::path& servers_directory);

// The entries of every server below `servers_directory`, as list_documents_of_every_server lists
// them, and what the cache holds, as keep_cache_within measures it (`limit` its limit; nothing
// is removed here): both from one walk of the cache.
struct CacheReading {
  std::vector<RecentDocument> documents;
  CacheUsage usage;
};
CacheReading read_documents_of_every_server(const std::filesystem::path& servers_directory,
                                            std::uint64_t limit);

// Prunes the documents directory of every server below `servers_directory` (see
// prune_documents.h), passing no link.
void prune_documents_of_every_server(const std::filesystem::path& servers_directory);

// The stored file of the version `version_id` of the document `document_id`, when it is (still)
// a listed one: ids that pass `is_valid_id`, real directories, a regular document file.
std::expected<std::filesystem::path, std::string> recent_document_file(
    const std::filesystem::path& documents_directory, std::string_view document_id,
    std::string_view version_id);

// Marks a stored file as opened now (its access time), which the listing shows as the time it
// was opened. Best effort: a file system without access times keeps the time it was stored.
void mark_opened(const std::filesystem::path& file);

// The shelf's list of every server's documents, kept in memory: read from the cache once, in
// the background after pruning (so what pruning removes is not listed), then kept up to date
// as the program stores and opens documents. The reading may wait until the program's first
// page has loaded, so that walking a large cache does not slow that page down; asking for the
// shelf starts it at once. Until that first reading is done, the shelf is the list as the
// last run left it (shelf_list.h), written after each change on a thread of the shelf's own;
// without one, asking waits for the reading. After it, asking costs no file-system call however
// large the cache is. Any thread.
class DocumentShelf {
 public:
  struct StartOptions {
    // Run on the reading thread before anything else.
    std::function<void()> before_reading;
    // How long the reading waits at most for read_now() before it starts anyway; when not
    // given, it starts at once.
    std::optional<std::chrono::milliseconds> wait_for_first_page;
    // The most the cache may hold; default_cache_limit of the cache directory when not given.
    std::optional<std::uint64_t> cache_limit;
    // Told, on the thread that changed it, of each change of the cache's content: the server
    // whose documents changed, or an empty text when it may be any server's (after the first
    // reading, after versions went for space).
    std::function<void(std::string_view server)> on_change;
  };
  // A shelf of the cache that, on a thread of its own, first gives the cache of earlier
  // versions to `chosen_origin` (adopt_documents_of_one_server_cache), then prunes it, keeps it
  // within its limit (keep_cache_within) and reads it; a shelf of nothing when the cache
  // directory cannot be determined.
  static std::shared_ptr<DocumentShelf> start(std::string chosen_origin, StartOptions options = {});
  // A shelf of `documents`, read already.
  static std::shared_ptr<DocumentShelf> of(std::vector<RecentDocument> documents);

  DocumentShelf() = default;
  DocumentShelf(const DocumentShelf&) = delete;
  DocumentShelf& operator=(const DocumentShelf&) = delete;
  // Waits for a write of the list that is going on; one that was still to come is left out.
  ~DocumentShelf();

  // The reading starts now if it still waits: the program's first page has loaded, or the
  // shelf is asked for (page() calls it).
  void read_now();

  struct Page {
    std::vector<RecentDocument> documents;  // most recently opened first
    std::size_t total = 0;                  // entries on the whole shelf
    CacheUsage usage;                       // what the cache holds, as last measured
    // From the list the last run left, before the first reading was done: the same page asked
    // for with Answer::after_reading may differ.
    bool provisional = false;
  };
  enum class Answer {
    at_once,        // from the last run's list while the first reading is not done, if there is one
    after_reading,  // once the first reading is done
  };
  // Up to `count` entries from the `offset`th on (the first reading started), grouped by
  // server: the documents of `first_server` first, then each other server's, the server with
  // the most recently opened document first; in each group the most recently opened first.
  Page page(std::size_t offset, std::size_t count, std::string_view first_server = {},
            Answer answer = Answer::at_once);

  // The stored `file` of a version of `server`'s document was opened now: the document's
  // entry shows it opened now, and shows this version unless a newer one is on the shelf.
  void note_opened(std::string_view server, std::string_view document_id,
                   std::string_view version_id, const std::filesystem::path& file);

  // A version of `server`'s document was stored in `version_directory`: the cache is kept
  // within its limit, sparing that version, and what that removes leaves the shelf. On a
  // worker: it walks the cache.
  void stored(std::string_view server, const std::filesystem::path& version_directory);

  // The documents of `server` are gone from the cache: they leave the shelf.
  void forget_server(std::string_view server);

  // The reader keeps `server`'s document `document_id`, or no longer does. False when it is not
  // on the shelf.
  bool set_kept(std::string_view server, std::string_view document_id, bool kept);

 private:
  // A document is known by its server and its id.
  using Key = std::pair<std::string, std::string>;
  using Order = std::pair<std::chrono::system_clock::time_point, Key>;

  void fill(std::vector<RecentDocument> documents);
  void measured(CacheUsage usage);
  void put_locked(RecentDocument document);
  // The list the last run left, read once when the shelf is asked for before its first reading.
  void read_last_list_locked();
  // The shelf changed: its list file is written anew soon.
  void changed_locked();
  void write_lists(const std::stop_token& stop);

  std::mutex m_mutex;
  std::condition_variable m_filled;
  bool m_read = false;
  std::condition_variable m_reading_wanted;
  bool m_may_read = false;
  std::filesystem::path m_servers;  // the cache's servers directory; empty for a shelf of nothing
  std::filesystem::path m_cache;    // the program's cache directory
  std::optional<std::uint64_t> m_limit;  // the setting's, or the default once asked; m_limiting
  std::uint64_t limit_locked();
  CacheUsage m_usage;
  std::mutex m_limiting;  // one walk of the cache at a time
  std::function<void(std::string_view)> m_changed;
  std::map<Key, RecentDocument> m_by_key;
  std::set<Order, std::greater<>> m_order;  // opened, newest first; then server and id
  // The list file (empty for a shelf of nothing), and the list it held at start.
  std::filesystem::path m_list_file;
  bool m_last_list_read = false;
  std::map<Key, RecentDocument> m_last_by_key;
  std::set<Order, std::greater<>> m_last_order;
  CacheUsage m_last_usage;
  // Changes since the shelf began, and how many of them the list file holds.
  std::uint64_t m_changes = 0;
  std::uint64_t m_changes_written = 0;
  std::condition_variable_any m_list_wanted;
  std::jthread m_list_writer;  // the last member: it ends before the others
};

// Lets `shelf`'s reading start once `shell` says the main window's first page has loaded.
void read_after_first_page(shell::Shell& shell, const std::shared_ptr<DocumentShelf>& shelf);

// The page's answer: {"documents": [{"server", "document", "version", "name", "size", "opened"
// (milliseconds since 1970), "kept"}, ...], "total": entries on the whole shelf, "usage":
// {"total", "kept", "limit"} in bytes, "provisional": the page is the last run's list, which
// a page asked for with "settled" replaces}.
base::OrderedJson recent_documents_answer(const DocumentShelf::Page& page);

// How many entries one call answers with at most, and without a "limit".
inline constexpr std::size_t kShelfPageLimit = 200;
inline constexpr std::size_t kShelfPageDefault = 50;

// "recent_documents" {offset?, limit?, settled?} answers a page of the shelf, the documents of
// the server `chosen_server` names first; with "settled" true, once the first reading of the
// cache is done (never provisional); "open_recent_document" {server, document, version}
// opens one entry of it with the desktop's default application. Both run on the worker pool.
// `shell` must outlive the entries.
shell::CommandSpec recent_documents_command(std::shared_ptr<DocumentShelf> shelf,
                                            std::function<std::string()> chosen_server);
shell::CommandSpec open_recent_document_command(shell::Shell& shell,
                                                std::shared_ptr<DocumentShelf> shelf);

// "keep_document" {server, document, keep}: the reader keeps the document on this computer
// (`keep` true: its newest version is never pruned, and a newer version the server hands over
// later is kept in its place) or releases it to the seven-day rule (false). Answers {"kept"},
// or kNoSuchDocument for a document that is not in the cache, or kInvalidKeep when `keep` is
// not a boolean. On the worker pool; the program's own pages only.
inline constexpr std::string_view kInvalidKeep = "invalid keep";
shell::CommandSpec keep_document_command(std::shared_ptr<DocumentShelf> shelf);

}  // namespace krt::documents
