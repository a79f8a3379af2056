#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/document_shelf.h"

// The full-text index of one server's document cache, for searching the stored documents
// offline by file name and by the words inside. It lives beside the server's documents, as
// servers/<server>/index.sqlite in the program's cache directory (see document_paths.h), one
// SQLite database per server, so one server's documents are never found in another's search.
//
// The index is a cache of what the documents directory holds: whatever is wrong with its file
// (an older format, a file that is not a database, damaged pages, a failed quick_check) makes
// it be deleted and made anew, empty, and the caller is told that indexing is under way; the
// texts then come again from `refresh`. Only a file that cannot be had at all (no directory
// can be made, a link in its place, a full disk) makes `open` fail, and the program goes on
// without search.
//
// Words are tokens of Unicode letters and digits, compared without letter case and without
// diacritics ("Müller", "muller" and "MÜLLER" are one word; "ß" stays "ß", and "Mueller" is
// another word). A whole word matches only itself ("Bericht" does not find "Berichte"); the
// last word typed matches every word it begins, so results come while the reader types.
//
// Thread safety: every member may be called from any thread at any time. The index has one
// database connection, and a mutex lets one call use it at a time; `refresh` takes the mutex
// only to read the index and to write batches, never while the text source runs, so searches
// and adds go on while it works. The status callback runs without the mutex held. A program
// keeps one SearchIndex per server: a second one of the same file would lose its writes when
// the other makes the file anew.
namespace krt::documents {

// The index's file in a server's directory, beside its "documents" directory. SQLite keeps
// "-wal" and "-shm" files beside it while it is open.
inline constexpr std::string_view kSearchIndexFileName = "index.sqlite";

// The layout of the index's tables and the words it keeps of a text (search_words.h). An
// index of any other format is made anew.
inline constexpr int kSearchIndexFormat = 3;

// The most bytes of one version's text that are indexed; the rest is left out.
inline constexpr std::size_t kMaxIndexedTextBytes = 64 * 1024 * 1024;

// What of a query is used: its first 1000 bytes (never cutting a character) and the first 16
// words of those.
inline constexpr std::size_t kMaxQueryBytes = 1000;
inline constexpr std::size_t kMaxQueryWords = 16;

// The most results one search answers with.
inline constexpr std::size_t kMaxSearchResults = 100;

// The words of an excerpt, and how far into a text an excerpt looks for its window: to the
// first window with every word of the query; once it has found one of them, no further than
// kExcerptSettleWords words; and never further than kMaxExcerptScanWords words.
inline constexpr std::size_t kExcerptWords = 20;
inline constexpr std::size_t kExcerptSettleWords = 8192;
inline constexpr std::size_t kMaxExcerptScanWords = 1 << 20;

// `server_directory`/index.sqlite, where `server_directory` is servers/<server>.
std::filesystem::path search_index_path(const std::filesystem::path& server_directory);

enum class IndexStatus {
  kReady,     // the index holds what the last refresh found in the cache
  kIndexing,  // the index was made anew (or its making did not finish): refresh fills it
};

// A piece of an excerpt or of a file name: text as the document has it, and whether it is one
// of the words the query matched. Excerpts come as pieces rather than as text with marks in it
// (as FTS5's snippet() makes them), so that nothing a document holds (an angle bracket, a
// bracket, whatever mark a page might use) can be taken for a mark or for markup: the page
// puts each piece into its own element as text.
struct ExcerptPiece {
  std::string text;
  bool match = false;

  bool operator==(const ExcerptPiece&) const = default;
};

struct SearchHit {
  std::string document_id;
  std::string version_id;
  std::string file_name;           // the file's own name in the cache
  std::vector<ExcerptPiece> name;  // the same name, its matching words marked
  // kExcerptWords words of the text: the first window of that many with the most distinct
  // words of the query (of the text it looks at, see above), with what is joined
  // to its first and last word (a bracket, a full stop), white space as single spaces, "…"
  // where the text goes on; the text's beginning when the name alone matched; empty for a
  // version without text.
  std::vector<ExcerptPiece> excerpt;

  bool operator==(const SearchHit&) const = default;
};

// The text of one stored version, as the text extractor gives it (UTF-8; anything else is
// taken as U+FFFD), or nothing for a type without text, whose file name alone is indexed.
using TextSource = std::function<std::optional<std::string>(const StoredVersion&)>;

// What one refresh did.
struct RefreshCounts {
  std::size_t indexed = 0;    // versions new in the cache or changed since they were indexed
  std::size_t removed = 0;    // entries whose version is no longer in the cache
  std::size_t unchanged = 0;  // versions indexed already with the file's present size and time
  bool stopped = false;       // the stop token asked it to end early

  bool operator==(const RefreshCounts&) const = default;
};

class SearchIndex {
 public:
  using StatusCallback = std::function<void(IndexStatus)>;

  // Opens the index in `server_directory` (servers/<server>), making the directory and the file
  // when missing. The file and the files SQLite keeps beside it (-wal, -shm, -journal) are
  // readable and writable by the user alone (mode 0600) from the moment they exist, whatever
  // the umask; a link or anything but a regular file in the place of any of them is refused,
  // never followed. An index that cannot be used is made anew (see above), and an index that
  // is new, made anew or whose making did not finish is kIndexing: `on_status` hears
  // kIndexing before `open` returns and kReady once a refresh has finished. It hears it
  // again whenever a later call finds the file damaged and makes it anew.
  // Errors name the path: "cannot open /x/index.sqlite: Too many levels of symbolic links (os
  // error 40)" for a link, "... Invalid argument (os error 22)" for anything else that is not
  // a regular file, the system's error when a directory or a file cannot be made, or
  // "/x/index.sqlite: " and SQLite's message and result code. An index that another process
  // keeps locked is an error too (after five seconds), never made anew.
  static std::expected<std::unique_ptr<SearchIndex>, std::string> open(
      const std::filesystem::path& server_directory, StatusCallback on_status = {});

  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;
  ~SearchIndex();

  IndexStatus status() const;

  // Why the index was made anew when it was opened or since, for the log ("format 0 is not
  // format 1", "file is not a database", "quick_check: ..."); empty when it never was.
  std::string rebuild_reason() const;

  // Indexes the stored version `version_id` of `document_id` under `file_name` (made safe as
  // the store makes it) with `text`, replacing what the index had for that version. The size
  // and modification time of the stored file, when there is one, are kept with it, so that a
  // refresh knows the version is indexed. The ids must pass `is_valid_id` ("invalid id"
  // otherwise). Errors are SQLite's messages.
  std::expected<void, std::string> add(std::string_view document_id, std::string_view version_id,
                                       std::string_view file_name,
                                       std::optional<std::string_view> text);

  // Removes one version's entry, or every version's of a document. Removing what the index
  // does not hold succeeds.
  std::expected<void, std::string> remove(std::string_view document_id,
                                          std::string_view version_id);
  std::expected<void, std::string> remove_document(std::string_view document_id);

  // The versions that hold every word of `query` (the last one as the beginning of a word), in
  // a file name or in the text, the best first (BM25; a word in the file name weighs as much as
  // ten in the text), each version once, at most `limit` of them and never more than
  // kMaxSearchResults. A long text is kept in parts (search_index.cpp): a version whose words
  // are all in one part ranks by that part, one that holds them only in different parts comes
  // after those, and the excerpt is of the part that holds the most of them. The query
  // is text a reader typed, never a query language: see `match_expression`. A query without
  // words finds nothing.
  std::expected<std::vector<SearchHit>, std::string> search(std::string_view query,
                                                            std::size_t limit);

  // The FTS5 expression `search` matches for `query`: the query's words as the index's own
  // tokenizer splits them, each group of words the reader typed without a space as one quoted
  // phrase, the phrases joined by AND, the last one a prefix, for example
  // `"koln sud" "bericht"*` for "Köln-Süd Bericht". The typed text never goes into it, only
  // the tokenizer's words, each in double quotes (a quote inside one would be doubled), so no
  // typed character can become an operator, a column filter or a parenthesis. Empty when the
  // query has no words.
  std::expected<std::string, std::string> match_expression(std::string_view query);

  // Brings the index in line with the documents directory beside it: every stored version (see
  // list_stored_versions) that the index does not hold with the file's present name, size and
  // modification time is indexed with the text `text` gives, and every entry whose version is
  // gone is removed. `text` runs on the calling thread without the index's mutex; entries are
  // written in batches, each one transaction, so a crash loses at most the batch being written
  // and the next refresh does it again. Ends early, after the batch at hand, when `stop` is
  // requested. Once a refresh of a kIndexing index has finished, the index is kReady.
  std::expected<RefreshCounts, std::string> refresh(const TextSource& text,
                                                    std::stop_token stop = {});

  // The number of versions the index holds.
  std::expected<std::size_t, std::string> entry_count();

 private:
  struct Connection;

  SearchIndex(std::filesystem::path server_directory, StatusCallback on_status);

  std::expected<void, std::string> open_locked();
  std::expected<void, std::string> make_anew_locked(std::string reason);
  // Runs `work` on the connection under the mutex, opening the index again when an earlier
  // failure left it closed; when `work` finds the file damaged, makes it anew and runs `work`
  // once more.
  template <typename Work>
  auto with_connection(Work work) -> decltype(work(std::declval<Connection&>()));
  std::expected<RefreshCounts, std::string> refresh_once(const TextSource& text,
                                                         const std::stop_token& stop,
                                                         std::uint64_t generation);
  // Gives the memory a refresh's writes took back to the system (see search_index.cpp).
  void release_written_memory();
  std::uint64_t generation() const;
  void notify(std::optional<IndexStatus> status) const;

  const std::filesystem::path m_server_directory;
  const std::filesystem::path m_documents_directory;
  const std::filesystem::path m_path;
  const StatusCallback m_on_status;

  mutable std::mutex m_mutex;
  std::unique_ptr<Connection> m_connection;
  IndexStatus m_status = IndexStatus::kReady;
  std::string m_rebuild_reason;
  std::uint64_t m_generation = 0;  // how often the file was made anew since it was opened
};

}  // namespace krt::documents
