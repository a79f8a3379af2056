#include "documents/search_index.h"

#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <map>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/unicode.h"
#include "documents/file_names.h"
#include "documents/search_words.h"

namespace krt::documents {
namespace {

constexpr mode_t kPrivateFile = 0600;

// The files SQLite keeps beside a database: the write-ahead log and its index in shared
// memory, and the rollback journal (only while the journal mode is not WAL, as when the mode
// is changed).
constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-wal", "-shm", "-journal"};

// The tokenizer of the index, and the same for the reader's queries: Unicode letters and
// digits, folded to lower case, diacritics removed also from letters that have several, ß and
// the ligatures written out (search_words.h).
constexpr std::array<const char*, 2> kTokenizerArguments = {"remove_diacritics", "2"};
constexpr const char* kTokenizer = kSearchWordsTokenizer;

// Where an excerpt leaves out text before or after it.
constexpr std::string_view kEllipsis = "…";

// A file-name word weighs as much as ten text words; the ids are not searched.
constexpr const char* kRanking = "bm25(0.0, 0.0, 10.0, 1.0)";

// A version's text is written in rows of the full-text table ("parts") of at most
// kPartBytes each: FTS5 gathers the words of a row in a table in memory, several times the
// row's size, and writes them out only between rows, so one row of a long text would cost
// the program that many times the whole text at once. Each part is cut after white space
// found in its last kPartCutLookback bytes (at a whole character when there is none), so no
// word and no group of words typed together is divided. Its rowid is the entry's id times
// 2^kPartBits plus the part's number, so that one rowid range holds a version's parts.
constexpr std::size_t kPartBytes = 256 * 1024;
constexpr std::size_t kPartCutLookback = kPartBytes / 4;
constexpr int kPartBits = 16;
static_assert(kMaxIndexedTextBytes / (kPartBytes - kPartCutLookback) < (1u << kPartBits));

// A search that must join the parts of documents looks up each word's parts within these
// few documents one by one; for more it reads the word's whole list once.
constexpr std::size_t kRangedCandidates = 16;

// How much text a refresh gathers before it writes it in one transaction.
constexpr std::size_t kBatchTextBytes = 16 * 1024 * 1024;
constexpr std::size_t kBatchVersions = 200;

// A write waits this long for another process that holds the index's lock.
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE entries(
  id INTEGER PRIMARY KEY,
  document TEXT NOT NULL,
  version TEXT NOT NULL,
  name TEXT NOT NULL,
  size INTEGER,
  modified_ns INTEGER,
  parts INTEGER NOT NULL DEFAULT 1,
  UNIQUE(document, version));
CREATE INDEX long_entries ON entries(id) WHERE parts > 1;
)sql";

struct DbError {
  int code = SQLITE_ERROR;
  std::string message;
};

template <typename T>
using DbResult = std::expected<T, DbError>;

// Whether SQLite's result code says the file is damaged or not a database at all, which
// making it anew cures; every other failure (busy, locked, out of disk, input and output
// errors) is left as it is.
bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  return path.string() + std::string(suffix);
}

// The longest beginning of `text` with at most `bytes` bytes that does not end inside the
// UTF-8 sequence of a character.
std::string_view cut_at_character(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) {
    return text;
  }
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

// The parts `text` is written in (see kPartBytes): one for a text of up to kPartBytes, and
// one for a version without text.
std::vector<std::string_view> text_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  while (text.size() > kPartBytes) {
    std::string_view part = cut_at_character(text, kPartBytes);
    for (std::size_t end = part.size(); end > part.size() - kPartCutLookback; --end) {
      const char c = part[end - 1];
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        part = part.substr(0, end);
        break;
      }
    }
    parts.push_back(part);
    text.remove_prefix(part.size());
  }
  parts.push_back(text);
  return parts;
}

constexpr std::int64_t first_part_row(std::int64_t entry) {
  return entry << kPartBits;
}

constexpr std::int64_t last_part_row(std::int64_t entry) {
  return first_part_row(entry) + (std::int64_t{1} << kPartBits) - 1;
}

constexpr std::int64_t entry_of_row(std::int64_t row) {
  return row >> kPartBits;
}

// What goes into the index of a text: at most kMaxIndexedTextBytes, UTF-8, without NUL
// characters (which end a text for much of the code that shows one).
std::string indexed_text(std::string_view text) {
  std::string clean = base::replace_invalid_utf8(cut_at_character(text, kMaxIndexedTextBytes));
  std::replace(clean.begin(), clean.end(), '\0', ' ');
  return clean;
}

// The size and modification time of a stored file, when there is a regular file at `file`.
struct Stamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const std::filesystem::path& file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return Stamp{static_cast<std::int64_t>(info.st_size),
               static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                   static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

Stamp stamp_of(const StoredVersion& version) {
  return Stamp{static_cast<std::int64_t>(version.size), version.modified_ns};
}

// Makes sure that `path` is a regular file readable and writable by the user alone, or that
// nothing is there. With `create` a missing file is made, with mode 0600 from its start; a
// file there already is narrowed to 0600 without being opened (an open descriptor closed again
// would end the locks SQLite holds on it in this process). A link or anything else that is not
// a regular file is refused.
std::expected<void, std::string> prepare_private_file(const std::string& path, bool create) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      return std::unexpected(base::os_error_text("cannot open", path, errno));
    }
    if (!create) {
      return {};
    }
    const base::UniqueFd file(
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFile));
    if (!file.valid()) {
      return std::unexpected(base::os_error_text("cannot create", path, errno));
    }
    // The umask may have taken bits of 0600 away; none were added.
    if (::fchmod(file.get(), kPrivateFile) != 0) {
      return std::unexpected(base::os_error_text("cannot make private", path, errno));
    }
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected(
        base::os_error_text("cannot open", path, S_ISLNK(info.st_mode) ? ELOOP : EINVAL));
  }
  if ((info.st_mode & 07777) != kPrivateFile &&
      ::fchmodat(AT_FDCWD, path.c_str(), kPrivateFile, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(base::os_error_text("cannot make private", path, errno));
  }
  return {};
}

std::expected<void, std::string> remove_index_files(const std::filesystem::path& path) {
  if (auto removed = base::remove_file(path); !removed) {
    return removed;
  }
  for (const std::string_view suffix : kCompanionSuffixes) {
    if (auto removed = base::remove_file(with_suffix(path, suffix)); !removed) {
      return removed;
    }
  }
  return {};
}

// Owns a prepared statement.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : m_statement(std::exchange(other.m_statement, nullptr)) {}
  ~Statement() { sqlite3_finalize(m_statement); }

  sqlite3_stmt* get() const { return m_statement; }

 private:
  sqlite3_stmt* m_statement = nullptr;
};

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

// The text of a column, valid until the statement is stepped or reset.
std::string_view column_view(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string_view(text,
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string_view();
}

// White space that separates the words a reader types (the tokenizer drops it as well; here it
// separates the phrases).
bool is_query_space(char32_t c) {
  return c == 0 || c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The groups of characters between white space in `text` (valid UTF-8).
std::vector<std::string_view> typed_groups(std::string_view text) {
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t at = offset;
    const auto c = base::next_code_point(text, offset);
    if (c && is_query_space(*c)) {
      if (at > start) {
        groups.push_back(text.substr(start, at - start));
      }
      start = offset;
    }
  }
  if (text.size() > start) {
    groups.push_back(text.substr(start));
  }
  return groups;
}

std::string quoted(const std::vector<std::string>& words) {
  std::string phrase = "\"";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      phrase += ' ';
    }
    for (const char c : words[i]) {
      phrase += c;
      if (c == '"') {
        phrase += '"';
      }
    }
  }
  phrase += '"';
  return phrase;
}

// A word of the query as the tokenizer gives it; the last one matches every word it begins.
struct QueryWord {
  std::string word;
  bool prefix = false;
};

// The query's words in the groups the reader typed without a space between them.
struct QueryWords {
  std::vector<std::vector<std::string>> phrases;

  // Each word once, the last one a prefix (and kept apart from the same word typed whole).
  std::vector<QueryWord> distinct() const {
    std::vector<QueryWord> words;
    for (std::size_t p = 0; p < phrases.size(); ++p) {
      for (std::size_t w = 0; w < phrases[p].size(); ++w) {
        const bool prefix = p + 1 == phrases.size() && w + 1 == phrases[p].size();
        QueryWord word{phrases[p][w], prefix};
        if (std::none_of(words.begin(), words.end(), [&](const QueryWord& other) {
              return other.word == word.word && other.prefix == word.prefix;
            })) {
          words.push_back(std::move(word));
        }
      }
    }
    return words;
  }
};

// The FTS5 expression of the query's words: the phrases joined by AND, the last one a prefix.
std::string expression_of(const QueryWords& words) {
  std::string expression;
  for (const std::vector<std::string>& phrase : words.phrases) {
    expression += (expression.empty() ? "" : " ") + quoted(phrase);
  }
  if (!expression.empty()) {
    expression += '*';
  }
  return expression;
}

// A part found by a search: the version's entry and the part's rowid.
struct FoundPart {
  std::int64_t entry = 0;
  std::int64_t row = 0;
};

// The query word `token` (a word of the tokenizer) matches, or -1.
int matched_word(std::string_view token, const std::vector<QueryWord>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].prefix ? token.starts_with(words[i].word) : token == words[i].word) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A word of a text: where it is, and which query word it matches (-1: none).
struct TextWord {
  std::size_t start = 0;
  std::size_t end = 0;
  int matched = -1;
};

void append_piece(std::vector<ExcerptPiece>& pieces, std::string_view text, bool match) {
  if (text.empty()) {
    return;
  }
  if (!pieces.empty() && pieces.back().match == match) {
    pieces.back().text += text;
  } else {
    pieces.push_back(ExcerptPiece{std::string(text), match});
  }
}

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The pieces without white space at their beginning and end.
void trim_spaces(std::vector<ExcerptPiece>& pieces) {
  while (!pieces.empty() && !pieces.front().match && !pieces.front().text.empty() &&
         is_ascii_space(pieces.front().text.front())) {
    pieces.front().text.erase(0, 1);
    if (pieces.front().text.empty()) {
      pieces.erase(pieces.begin());
    }
  }
  while (!pieces.empty() && !pieces.back().match && !pieces.back().text.empty() &&
         is_ascii_space(pieces.back().text.back())) {
    pieces.back().text.pop_back();
    if (pieces.back().text.empty()) {
      pieces.pop_back();
    }
  }
}

// `text` with each run of ASCII white space (line ends, tabs) as one space.
std::string single_spaced(std::string_view text) {
  std::string spaced;
  bool space = false;
  for (const char c : text) {
    if (is_ascii_space(c)) {
      space = true;
      continue;
    }
    if (space) {
      spaced += ' ';
      space = false;
    }
    spaced += c;
  }
  if (space) {
    spaced += ' ';
  }
  return spaced;
}

// Collects the words of a text for its excerpt and finds the window of kExcerptWords words with
// the most distinct query words (then the most matches), the first such one; it asks the
// tokenizer to stop once a window holds every query word, or kExcerptSettleWords words are
// read and one of them was found, and the words to fill the window are read.
class ExcerptScan {
 public:
  explicit ExcerptScan(const std::vector<QueryWord>& words) : m_words(words) {}

  // Takes the next word of the text; false once enough is read.
  bool take(std::size_t start, std::size_t end, std::string_view token) {
    const std::size_t index = m_text_words.size();
    if (m_complete && index >= m_window_end) {
      m_next_start = start;
      return false;
    }
    const int matched = matched_word(token, m_words);
    m_text_words.push_back(TextWord{start, end, matched});
    if (matched >= 0 && !m_complete) {
      note_match(index, matched);
    }
    if (!m_complete && m_best_matches > 0 && index + 1 >= kExcerptSettleWords) {
      // Far enough: the best window so far is the excerpt.
      settle();
    }
    if (m_text_words.size() == kMaxExcerptScanWords) {
      m_next_start = end;  // the rest is not looked at
      return false;
    }
    return true;
  }

  // `more_before` and `more_after`: whether the document's text goes on before and after
  // `text`, which is then one of its parts.
  std::vector<ExcerptPiece> pieces(std::string_view text, bool more_before, bool more_after) const {
    std::vector<ExcerptPiece> pieces;
    if (m_text_words.empty()) {
      return pieces;
    }
    const std::size_t begin = m_best_matches == 0 ? 0 : window_start();
    const std::size_t end = std::min(begin + kExcerptWords, m_text_words.size());
    // What is joined to the first and the last word (a bracket, a quote, a full stop) comes
    // along; at the beginning and the end of the text, everything before and after them.
    std::size_t from = m_text_words[begin].start;
    while (from > 0 && !is_ascii_space(text[from - 1]) &&
           (begin == 0 || from > m_text_words[begin - 1].end)) {
      --from;
    }
    if (begin == 0) {
      from = 0;
    }
    const std::size_t next = end < m_text_words.size() ? m_text_words[end].start
                             : m_next_start != 0       ? m_next_start
                                                       : text.size();
    std::size_t to = m_text_words[end - 1].end;
    while (to < next && (next == text.size() || !is_ascii_space(text[to]))) {
      ++to;
    }
    if (from > 0 || more_before) {
      append_piece(pieces, kEllipsis, false);
    }
    std::size_t done = from;
    for (std::size_t i = begin; i < end; ++i) {
      const TextWord& word = m_text_words[i];
      append_piece(pieces, single_spaced(text.substr(done, word.start - done)), false);
      append_piece(pieces, text.substr(word.start, word.end - word.start), word.matched >= 0);
      done = word.end;
    }
    append_piece(pieces, single_spaced(text.substr(done, to - done)), false);
    if (to < text.size() || more_after) {
      append_piece(pieces, kEllipsis, false);
    }
    trim_spaces(pieces);
    return pieces;
  }

 private:
  void note_match(std::size_t index, int matched) {
    m_recent.push_back({index, matched});
    while (m_recent.front().first + kExcerptWords <= index) {
      m_recent.erase(m_recent.begin());
    }
    std::uint32_t seen = 0;
    for (const auto& [at, word] : m_recent) {
      seen |= 1u << word;
    }
    const auto distinct = static_cast<std::size_t>(std::popcount(seen));
    if (distinct > m_best_distinct ||
        (distinct == m_best_distinct && m_recent.size() > m_best_matches)) {
      m_best_distinct = distinct;
      m_best_matches = m_recent.size();
      m_best_first = m_recent.front().first;
      m_best_last = index;
    }
    if (m_best_distinct == m_words.size() && !m_complete) {
      settle();
    }
  }

  // Takes the best window found so far: only the words to fill it are read from now on.
  void settle() {
    m_complete = true;
    m_window_end = window_start() + kExcerptWords;
  }

  // The first word of the excerpt: the best window's matches in the middle where the text
  // allows.
  std::size_t window_start() const {
    const std::size_t span = m_best_last - m_best_first + 1;
    const std::size_t lead = (kExcerptWords - span) / 2;
    return m_best_first - std::min(m_best_first, lead);
  }

  const std::vector<QueryWord>& m_words;
  std::vector<TextWord> m_text_words;
  std::vector<std::pair<std::size_t, int>> m_recent;  // matches among the last words
  std::size_t m_best_distinct = 0;
  std::size_t m_best_matches = 0;
  std::size_t m_best_first = 0;
  std::size_t m_best_last = 0;
  bool m_complete = false;
  std::size_t m_window_end = 0;
  std::size_t m_next_start = 0;  // where the word after the last one read begins, once known
};

}  // namespace

// The database connection with its statements and the tokenizer the queries are split with.
struct SearchIndex::Connection {
  sqlite3* db = nullptr;
  fts5_tokenizer tokenizer{};
  Fts5Tokenizer* tokenizer_instance = nullptr;
  std::unordered_map<const char*, Statement> statements;
  std::string path;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    statements.clear();
    if (tokenizer_instance != nullptr) {
      tokenizer.xDelete(tokenizer_instance);
    }
    sqlite3_close_v2(db);
  }

  DbError error(int code) const {
    return DbError{
        code, path + ": " + sqlite3_errmsg(db) + " (sqlite error " + std::to_string(code) + ")"};
  }

  DbResult<void> exec(const char* sql) {
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
      return std::unexpected(error(code));
    }
    return {};
  }

  // The statement for `sql` (a string constant: it is kept by its address), unbound and reset.
  DbResult<sqlite3_stmt*> statement(const char* sql) {
    auto found = statements.find(sql);
    if (found == statements.end()) {
      sqlite3_stmt* prepared = nullptr;
      const int code =
          sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
      if (code != SQLITE_OK) {
        sqlite3_finalize(prepared);
        return std::unexpected(error(code));
      }
      found = statements.emplace(sql, Statement(prepared)).first;
    }
    sqlite3_stmt* statement = found->second.get();
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return statement;
  }

  // Steps `statement` to its next row: true for a row, false at its end.
  DbResult<bool> step(sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
      return true;
    }
    if (code == SQLITE_DONE) {
      return false;
    }
    sqlite3_reset(statement);
    return std::unexpected(error(code));
  }

  // Runs `statement` to its end.
  DbResult<void> run(sqlite3_stmt* statement) {
    for (;;) {
      auto row = step(statement);
      if (!row) {
        return std::unexpected(row.error());
      }
      if (!*row) {
        return {};
      }
    }
  }

  // Runs `work` in one write transaction, rolled back when it fails.
  template <typename Work>
  DbResult<void> transaction(Work work) {
    if (auto begun = exec("BEGIN IMMEDIATE"); !begun) {
      return begun;
    }
    DbResult<void> done = work();
    if (done) {
      done = exec("COMMIT");
    }
    if (!done) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return done;
  }

  // Frees the pages the connection caches that no statement uses. SQLite keeps what a write
  // cached until the cache is full, which after one long text is many megabytes.
  void release_memory() { sqlite3_db_release_memory(db); }

  DbResult<std::int64_t> single_integer(const char* sql) {
    auto statement = this->statement(sql);
    if (!statement) {
      return std::unexpected(statement.error());
    }
    auto row = step(*statement);
    if (!row) {
      return std::unexpected(row.error());
    }
    const std::int64_t value = *row ? sqlite3_column_int64(*statement, 0) : 0;
    sqlite3_reset(*statement);
    return value;
  }

  DbResult<void> set_meta(const char* key, std::int64_t value) {
    auto statement = this->statement("INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)");
    if (!statement) {
      return std::unexpected(statement.error());
    }
    sqlite3_bind_text(*statement, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_int64(*statement, 2, value);
    return run(*statement);
  }

  // Gets the tokenizer the index uses through FTS5's own interface.
  DbResult<void> make_tokenizer() {
    const auto found = fts5_api_of(db);
    if (!found) {
      return std::unexpected(error(found.error()));
    }
    fts5_api* api = *found;
    void* user_data = nullptr;
    int code = api->xFindTokenizer(api, kTokenizer, &user_data, &tokenizer);
    if (code == SQLITE_OK) {
      code = tokenizer.xCreate(user_data, const_cast<const char**>(kTokenizerArguments.data()),
                               static_cast<int>(kTokenizerArguments.size()), &tokenizer_instance);
    }
    if (code != SQLITE_OK) {
      tokenizer_instance = nullptr;
      return std::unexpected(DbError{code, path + ": no " + kTokenizer + " tokenizer"});
    }
    return {};
  }

  // Calls `take(start, end, word)` for each word of `text` (its bytes from `start` to `end`,
  // and the word as the index has it) until `take` answers false. `reason` is the tokenizer's
  // FTS5_TOKENIZE_QUERY or FTS5_TOKENIZE_DOCUMENT.
  template <typename Take>
  void tokenize(std::string_view text, int reason, Take take) {
    const auto each = [](void* context, int flags, const char* token, int bytes, int start,
                         int end) {
      if ((flags & FTS5_TOKEN_COLOCATED) != 0 || bytes <= 0) {
        return SQLITE_OK;
      }
      return (*static_cast<Take*>(context))(
                 static_cast<std::size_t>(start), static_cast<std::size_t>(end),
                 std::string_view(token, static_cast<std::size_t>(bytes)))
                 ? SQLITE_OK
                 : SQLITE_DONE;
    };
    tokenizer.xTokenize(tokenizer_instance, &take, reason, text.data(),
                        static_cast<int>(text.size()), each);
  }

  // The words of the query text `text` as the index has them.
  std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> found;
    tokenize(text, FTS5_TOKENIZE_QUERY, [&](std::size_t, std::size_t, std::string_view word) {
      found.emplace_back(word);
      return true;
    });
    return found;
  }

  // The reader's query as words in the groups typed together: at most kMaxQueryWords of the
  // first kMaxQueryBytes bytes.
  QueryWords query_words(std::string_view query) {
    const std::string typed = base::replace_invalid_utf8(cut_at_character(query, kMaxQueryBytes));
    QueryWords query_words;
    std::size_t count = 0;
    for (const std::string_view group : typed_groups(typed)) {
      std::vector<std::string> found = words(group);
      if (found.empty()) {
        continue;
      }
      if (count + found.size() > kMaxQueryWords) {
        found.resize(kMaxQueryWords - count);
      }
      count += found.size();
      query_words.phrases.push_back(std::move(found));
      if (count == kMaxQueryWords) {
        break;
      }
    }
    return query_words;
  }

  // `name` whole, every word of the query in it marked.
  std::vector<ExcerptPiece> marked_name(std::string_view name,
                                        const std::vector<QueryWord>& words) {
    std::vector<ExcerptPiece> pieces;
    std::size_t done = 0;
    tokenize(name, FTS5_TOKENIZE_DOCUMENT,
             [&](std::size_t start, std::size_t end, std::string_view word) {
               if (matched_word(word, words) >= 0) {
                 append_piece(pieces, name.substr(done, start - done), false);
                 append_piece(pieces, name.substr(start, end - start), true);
                 done = end;
               }
               return true;
             });
    append_piece(pieces, name.substr(done), false);
    return pieces;
  }

  // About kExcerptWords words of `text` around its best matches of `words`; `text` is the
  // part `part` of `parts`.
  std::vector<ExcerptPiece> excerpt(std::string_view text, const std::vector<QueryWord>& words,
                                    std::int64_t part, std::int64_t parts) {
    ExcerptScan scan(words);
    tokenize(text, FTS5_TOKENIZE_DOCUMENT,
             [&](std::size_t start, std::size_t end, std::string_view word) {
               return scan.take(start, end, word);
             });
    return scan.pieces(text, part > 0, part + 1 < parts);
  }

  // The rowids of the rows that match `expression` (one column a row), each through `take`;
  // `statement` binds the expression as ?1 and may bound the rowid with ?2 and ?3.
  template <typename Take>
  DbResult<void> each_row(const char* sql, const std::string& expression,
                          std::optional<std::pair<std::int64_t, std::int64_t>> rows, Take take) {
    auto rowids = statement(sql);
    if (!rowids) {
      return std::unexpected(rowids.error());
    }
    sqlite3_bind_text(*rowids, 1, expression.data(), static_cast<int>(expression.size()),
                      SQLITE_STATIC);
    if (rows) {
      sqlite3_bind_int64(*rowids, 2, rows->first);
      sqlite3_bind_int64(*rowids, 3, rows->second);
    }
    for (;;) {
      auto row = step(*rowids);
      if (!row) {
        return std::unexpected(row.error());
      }
      if (!*row || !take(*rowids)) {
        sqlite3_reset(*rowids);
        return {};
      }
    }
  }

  // The best `limit` documents with a part that holds every word of `words`, the best first,
  // each with its best part. A document of several parts may match in several of them: it
  // comes once, where its best part ranks.
  DbResult<std::vector<FoundPart>> found_within_parts(const QueryWords& words, std::size_t limit) {
    std::vector<FoundPart> found;
    std::unordered_set<std::int64_t> entries;
    auto ranked = each_row("SELECT rowid FROM fulltext WHERE fulltext MATCH ?1 ORDER BY rank",
                           expression_of(words), std::nullopt, [&](sqlite3_stmt* row) {
                             const std::int64_t rowid = sqlite3_column_int64(row, 0);
                             if (entries.insert(entry_of_row(rowid)).second) {
                               found.push_back(FoundPart{entry_of_row(rowid), rowid});
                             }
                             return found.size() < limit;
                           });
    if (!ranked) {
      return std::unexpected(ranked.error());
    }
    return found;
  }

  // Adds to `found` (every document with a part that holds all of `words`) the documents
  // that hold every word only in different parts, up to `limit` documents in all. They rank
  // after those found within one part, among themselves by the sum of each word's best part
  // (as the rank of one row sums its words' weights), and come with the part that holds the
  // most of the words. Only documents of several parts can be such, and only a query of
  // several words typed apart finds them, so that most searches never look.
  DbResult<void> add_found_across_parts(const QueryWords& words, std::size_t limit,
                                        std::vector<FoundPart>& found) {
    if (words.phrases.size() < 2 || found.size() >= limit) {
      return {};
    }
    std::unordered_set<std::int64_t> done;
    for (const FoundPart& each : found) {
      done.insert(each.entry);
    }
    // Of each candidate, its parts that hold words of the query, and which.
    std::unordered_map<std::int64_t, std::map<std::int64_t, std::uint32_t>> candidates;
    auto long_entries = statement("SELECT id FROM entries WHERE parts > 1");
    if (!long_entries) {
      return std::unexpected(long_entries.error());
    }
    for (;;) {
      auto row = step(*long_entries);
      if (!row) {
        return std::unexpected(row.error());
      }
      if (!*row) {
        break;
      }
      if (const std::int64_t id = sqlite3_column_int64(*long_entries, 0); !done.contains(id)) {
        candidates[id];
      }
    }
    std::vector<std::string> phrases;
    for (std::size_t p = 0; p < words.phrases.size(); ++p) {
      phrases.push_back(quoted(words.phrases[p]) + (p + 1 == words.phrases.size() ? "*" : ""));
    }
    for (std::size_t p = 0; p < phrases.size() && !candidates.empty(); ++p) {
      std::unordered_set<std::int64_t> matched;
      const auto take = [&](sqlite3_stmt* row) {
        const std::int64_t rowid = sqlite3_column_int64(row, 0);
        const auto candidate = candidates.find(entry_of_row(rowid));
        if (candidate != candidates.end()) {
          candidate->second[rowid] |= 1u << p;
          matched.insert(candidate->first);
        }
        return true;
      };
      // A few candidates are looked up each in its rowid range; for more, the word's rows are
      // read once, which costs no more than a search of that word alone.
      if (candidates.size() <= kRangedCandidates) {
        for (const auto& [id, parts] : candidates) {
          if (auto read = each_row(
                  "SELECT rowid FROM fulltext WHERE fulltext MATCH ?1 AND rowid BETWEEN ?2 AND ?3",
                  phrases[p], std::pair(first_part_row(id), last_part_row(id)), take);
              !read) {
            return read;
          }
        }
      } else if (auto read = each_row("SELECT rowid FROM fulltext WHERE fulltext MATCH ?1",
                                      phrases[p], std::nullopt, take);
                 !read) {
        return read;
      }
      std::erase_if(candidates, [&](const auto& each) { return !matched.contains(each.first); });
    }
    struct Joined {
      double score = 0;
      FoundPart best;
    };
    std::vector<Joined> joined;
    for (const auto& [id, parts] : candidates) {
      Joined each{.score = 0, .best = FoundPart{id, parts.begin()->first}};
      int most = 0;
      for (const auto& [rowid, held] : parts) {
        if (std::popcount(held) > most) {
          most = std::popcount(held);
          each.best.row = rowid;
        }
      }
      for (const std::string& phrase : phrases) {
        if (auto scored = each_row("SELECT min(rank) FROM fulltext WHERE fulltext MATCH ?1 AND "
                                   "rowid BETWEEN ?2 AND ?3",
                                   phrase, std::pair(first_part_row(id), last_part_row(id)),
                                   [&](sqlite3_stmt* row) {
                                     each.score += sqlite3_column_double(row, 0);
                                     return false;
                                   });
            !scored) {
          return scored;
        }
      }
      joined.push_back(each);
    }
    std::sort(joined.begin(), joined.end(), [](const Joined& a, const Joined& b) {
      return std::tie(a.score, a.best.entry) < std::tie(b.score, b.best.entry);
    });
    for (const Joined& each : joined) {
      if (found.size() == limit) {
        break;
      }
      found.push_back(each.best);
    }
    return {};
  }

  // The hit of the part `found`: the version, its marked name and the excerpt of the part, or
  // of the text's beginning when the part holds no word of the query (the name matched).
  DbResult<std::optional<SearchHit>> hit_of(const FoundPart& found,
                                            const std::vector<QueryWord>& words) {
    auto part = statement(
        "SELECT document, version, name, text, (SELECT parts FROM entries WHERE id = ?2) "
        "FROM fulltext WHERE rowid = ?1");
    if (!part) {
      return std::unexpected(part.error());
    }
    sqlite3_bind_int64(*part, 1, found.row);
    sqlite3_bind_int64(*part, 2, found.entry);
    auto row = step(*part);
    if (!row) {
      return std::unexpected(row.error());
    }
    if (!*row) {
      return std::nullopt;
    }
    SearchHit hit{
        .document_id = column_text(*part, 0),
        .version_id = column_text(*part, 1),
        .file_name = column_text(*part, 2),
        .name = {},
        .excerpt = {},
    };
    hit.name = marked_name(hit.file_name, words);
    const std::int64_t parts = sqlite3_column_int64(*part, 4);
    const std::int64_t number = found.row - first_part_row(found.entry);
    if (sqlite3_column_type(*part, 3) != SQLITE_NULL) {
      hit.excerpt = excerpt(column_view(*part, 3), words, number, parts);
    }
    sqlite3_reset(*part);
    const bool matched = std::any_of(hit.excerpt.begin(), hit.excerpt.end(),
                                     [](const ExcerptPiece& piece) { return piece.match; });
    if (number > 0 && !matched) {
      auto first = statement("SELECT text FROM fulltext WHERE rowid = ?1");
      if (!first) {
        return std::unexpected(first.error());
      }
      sqlite3_bind_int64(*first, 1, first_part_row(found.entry));
      auto text = step(*first);
      if (!text) {
        return std::unexpected(text.error());
      }
      if (*text) {
        hit.excerpt = excerpt(column_view(*first, 0), words, 0, parts);
      }
      sqlite3_reset(*first);
    }
    return hit;
  }

  // Writes the entry of one version in place of the one it had.
  DbResult<void> put(std::string_view document_id, std::string_view version_id,
                     std::string_view file_name, const std::optional<std::string>& text,
                     std::optional<Stamp> stamp) {
    const std::vector<std::string_view> parts =
        text ? text_parts(*text) : std::vector<std::string_view>{};
    auto entry = statement(
        "INSERT INTO entries(document, version, name, size, modified_ns, parts) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(document, version) DO UPDATE SET "
        "name = excluded.name, size = excluded.size, modified_ns = excluded.modified_ns, "
        "parts = excluded.parts RETURNING id");
    if (!entry) {
      return std::unexpected(entry.error());
    }
    sqlite3_bind_text(*entry, 1, document_id.data(), static_cast<int>(document_id.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(*entry, 2, version_id.data(), static_cast<int>(version_id.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(*entry, 3, file_name.data(), static_cast<int>(file_name.size()),
                      SQLITE_STATIC);
    if (stamp) {
      sqlite3_bind_int64(*entry, 4, stamp->size);
      sqlite3_bind_int64(*entry, 5, stamp->modified_ns);
    }
    sqlite3_bind_int64(*entry, 6,
                       static_cast<sqlite3_int64>(std::max<std::size_t>(parts.size(), 1)));
    auto row = step(*entry);
    if (!row) {
      return std::unexpected(row.error());
    }
    const std::int64_t id = sqlite3_column_int64(*entry, 0);
    if (auto ended = run(*entry); !ended) {
      return ended;
    }
    if (auto deleted = erase_parts(id); !deleted) {
      return deleted;
    }
    auto put = statement(
        "INSERT INTO fulltext(rowid, document, version, name, text) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!put) {
      return std::unexpected(put.error());
    }
    // Every part carries the name, so that a word of the name and words of any part are found
    // together.
    sqlite3_bind_text(*put, 2, document_id.data(), static_cast<int>(document_id.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(*put, 3, version_id.data(), static_cast<int>(version_id.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(*put, 4, file_name.data(), static_cast<int>(file_name.size()), SQLITE_STATIC);
    for (std::size_t part = 0; part < std::max<std::size_t>(parts.size(), 1); ++part) {
      sqlite3_reset(*put);
      sqlite3_bind_int64(*put, 1, first_part_row(id) + static_cast<std::int64_t>(part));
      if (part < parts.size()) {
        sqlite3_bind_text(*put, 5, parts[part].data(), static_cast<int>(parts[part].size()),
                          SQLITE_STATIC);
      }
      if (auto done = run(*put); !done) {
        return done;
      }
    }
    return {};
  }

  // Removes the full-text rows of every part of the entry `id`.
  DbResult<void> erase_parts(std::int64_t id) {
    auto parts = statement("DELETE FROM fulltext WHERE rowid BETWEEN ?1 AND ?2");
    if (!parts) {
      return std::unexpected(parts.error());
    }
    sqlite3_bind_int64(*parts, 1, first_part_row(id));
    sqlite3_bind_int64(*parts, 2, last_part_row(id));
    return run(*parts);
  }

  // Removes the entry of one version, or of every version of a document when `version_id` is
  // empty.
  DbResult<void> erase(std::string_view document_id, std::string_view version_id) {
    const bool one = !version_id.empty();
    auto ids = statement(one ? "SELECT id FROM entries WHERE document = ?1 AND version = ?2"
                             : "SELECT id FROM entries WHERE document = ?1");
    if (!ids) {
      return std::unexpected(ids.error());
    }
    auto entry = statement(one ? "DELETE FROM entries WHERE document = ?1 AND version = ?2"
                               : "DELETE FROM entries WHERE document = ?1");
    if (!entry) {
      return std::unexpected(entry.error());
    }
    std::vector<std::int64_t> found;
    for (sqlite3_stmt* statement : {*ids, *entry}) {
      sqlite3_bind_text(statement, 1, document_id.data(), static_cast<int>(document_id.size()),
                        SQLITE_STATIC);
      if (one) {
        sqlite3_bind_text(statement, 2, version_id.data(), static_cast<int>(version_id.size()),
                          SQLITE_STATIC);
      }
    }
    for (;;) {
      auto row = step(*ids);
      if (!row) {
        return std::unexpected(row.error());
      }
      if (!*row) {
        break;
      }
      found.push_back(sqlite3_column_int64(*ids, 0));
    }
    for (const std::int64_t id : found) {
      if (auto erased = erase_parts(id); !erased) {
        return erased;
      }
    }
    return run(*entry);
  }
};

std::filesystem::path search_index_path(const std::filesystem::path& server_directory) {
  return server_directory / kSearchIndexFileName;
}

SearchIndex::SearchIndex(std::filesystem::path server_directory, StatusCallback on_status)
    : m_server_directory(std::move(server_directory)),
      m_documents_directory(m_server_directory / "documents"),
      m_path(search_index_path(m_server_directory)),
      m_on_status(std::move(on_status)) {
}

SearchIndex::~SearchIndex() = default;

std::expected<std::unique_ptr<SearchIndex>, std::string> SearchIndex::open(
    const std::filesystem::path& server_directory, StatusCallback on_status) {
  std::unique_ptr<SearchIndex> index(new SearchIndex(server_directory, std::move(on_status)));
  {
    const std::scoped_lock lock(index->m_mutex);
    if (auto opened = index->open_locked(); !opened) {
      return std::unexpected(std::move(opened.error()));
    }
  }
  if (index->status() == IndexStatus::kIndexing) {
    index->notify(IndexStatus::kIndexing);
  }
  return index;
}

std::expected<void, std::string> SearchIndex::open_locked() {
  m_connection.reset();
  if (auto created = base::create_directories(m_server_directory); !created) {
    return created;
  }
  for (int attempt = 0;; ++attempt) {
    // The files must be private before SQLite makes them: it gives its -wal, -shm and -journal
    // files the database file's mode, and a database file it made itself would have the umask's.
    for (const std::string_view suffix : kCompanionSuffixes) {
      if (auto prepared = prepare_private_file(with_suffix(m_path, suffix), false); !prepared) {
        return prepared;
      }
    }
    if (auto prepared = prepare_private_file(m_path.string(), true); !prepared) {
      return prepared;
    }
    auto connection = std::make_unique<Connection>();
    connection->path = m_path.string();
    const int code = sqlite3_open_v2(
        connection->path.c_str(), &connection->db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
        nullptr);
    if (code != SQLITE_OK) {
      return std::unexpected(connection->error(code).message);
    }
    sqlite3_extended_result_codes(connection->db, 1);
    sqlite3_busy_timeout(connection->db, kBusyTimeoutMs);
    sqlite3_db_config(connection->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // Before anything reads the index's full-text table, which names it.
    if (const int registered = register_search_words_tokenizer(connection->db);
        registered != SQLITE_OK) {
      return std::unexpected(connection->error(registered).message);
    }

    // Whatever of this fails with damage makes the file anew, once.
    std::string damage;
    const auto check = [&]() -> DbResult<IndexStatus> {
      if (auto set = connection->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                                      "PRAGMA temp_store = MEMORY; "
                                      "PRAGMA journal_size_limit = 67108864; "
                                      "PRAGMA cache_size = -16384");
          !set) {
        return std::unexpected(set.error());
      }
      auto tables = connection->single_integer("SELECT count(*) FROM sqlite_schema");
      if (!tables) {
        return std::unexpected(tables.error());
      }
      if (*tables == 0) {
        const std::string fulltext =
            std::string(
                "CREATE VIRTUAL TABLE fulltext USING fts5(document UNINDEXED, version "
                "UNINDEXED, name, text, prefix = '2 3', tokenize = '") +
            kTokenizer + " " + kTokenizerArguments[0] + " " + kTokenizerArguments[1] + "')";
        const std::string ranking =
            std::string("INSERT INTO fulltext(fulltext, rank) VALUES ('rank', '") + kRanking + "')";
        auto made = connection->transaction([&]() -> DbResult<void> {
          for (const char* sql : {kSchema, fulltext.c_str(), ranking.c_str()}) {
            if (auto done = connection->exec(sql); !done) {
              return done;
            }
          }
          if (auto done = connection->set_meta("format", kSearchIndexFormat); !done) {
            return done;
          }
          return connection->set_meta("complete", 0);
        });
        if (!made) {
          return std::unexpected(made.error());
        }
        return IndexStatus::kIndexing;
      }
      auto checked = connection->statement("PRAGMA quick_check");
      if (!checked) {
        return std::unexpected(checked.error());
      }
      std::string verdict;
      for (;;) {
        auto row = connection->step(*checked);
        if (!row) {
          return std::unexpected(row.error());
        }
        if (!*row) {
          break;
        }
        verdict += (verdict.empty() ? "" : "; ") + column_text(*checked, 0);
      }
      if (verdict != "ok") {
        damage = "quick_check: " + verdict;
        return IndexStatus::kIndexing;
      }
      auto format = connection->single_integer(
          "SELECT coalesce((SELECT value FROM meta WHERE key = 'format'), 0)");
      if (!format) {
        damage = "no format: " + format.error().message;
        return IndexStatus::kIndexing;
      }
      if (*format != kSearchIndexFormat) {
        damage = "format " + std::to_string(*format) + " is not format " +
                 std::to_string(kSearchIndexFormat);
        return IndexStatus::kIndexing;
      }
      auto complete = connection->single_integer(
          "SELECT coalesce((SELECT value FROM meta WHERE key = 'complete'), 0)");
      if (!complete) {
        return std::unexpected(complete.error());
      }
      // The tables the index works with must be there as this format has them.
      auto usable = connection->statement(
          "SELECT document, version, name, text FROM fulltext WHERE rowid = 0 "
          "UNION ALL SELECT document, version, name, parts FROM entries WHERE id = 0");
      if (!usable) {
        damage = "tables: " + usable.error().message;
        return IndexStatus::kIndexing;
      }
      return *complete != 0 ? IndexStatus::kReady : IndexStatus::kIndexing;
    };
    auto status = check();
    if (!status && is_damage(status.error().code)) {
      damage = status.error().message;
    }
    if (damage.empty() && status) {
      if (auto tokenizer = connection->make_tokenizer(); !tokenizer) {
        status = std::unexpected(tokenizer.error());
      }
    }
    if (damage.empty()) {
      if (!status) {
        return std::unexpected(status.error().message);
      }
      m_connection = std::move(connection);
      m_status = *status;
      return {};
    }
    connection.reset();
    if (attempt > 0) {
      return std::unexpected(m_path.string() + ": made anew, still unusable: " + damage);
    }
    m_rebuild_reason = damage;
    if (auto removed = remove_index_files(m_path); !removed) {
      return removed;
    }
  }
}

std::expected<void, std::string> SearchIndex::make_anew_locked(std::string reason) {
  m_connection.reset();
  ++m_generation;
  m_rebuild_reason = std::move(reason);
  m_status = IndexStatus::kIndexing;
  if (auto removed = remove_index_files(m_path); !removed) {
    return removed;
  }
  return open_locked();
}

template <typename Work>
auto SearchIndex::with_connection(Work work) -> decltype(work(std::declval<Connection&>())) {
  using Result = decltype(work(std::declval<Connection&>()));
  std::optional<IndexStatus> notice;
  Result result = std::unexpected(DbError{});
  {
    const std::scoped_lock lock(m_mutex);
    if (!m_connection) {
      if (auto opened = open_locked(); !opened) {
        return std::unexpected(DbError{SQLITE_CANTOPEN, std::move(opened.error())});
      }
    }
    result = work(*m_connection);
    if (!result && is_damage(result.error().code)) {
      if (auto made = make_anew_locked(result.error().message); !made) {
        return std::unexpected(DbError{SQLITE_CANTOPEN, std::move(made.error())});
      }
      notice = IndexStatus::kIndexing;
      result = work(*m_connection);
    }
  }
  notify(notice);
  return result;
}

void SearchIndex::notify(std::optional<IndexStatus> status) const {
  if (status && m_on_status) {
    m_on_status(*status);
  }
}

std::uint64_t SearchIndex::generation() const {
  const std::scoped_lock lock(m_mutex);
  return m_generation;
}

IndexStatus SearchIndex::status() const {
  const std::scoped_lock lock(m_mutex);
  return m_status;
}

std::string SearchIndex::rebuild_reason() const {
  const std::scoped_lock lock(m_mutex);
  return m_rebuild_reason;
}

namespace {

template <typename T>
std::expected<T, std::string> public_result(DbResult<T> result) {
  if (!result) {
    return std::unexpected(std::move(result.error().message));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

std::expected<void, std::string> SearchIndex::add(std::string_view document_id,
                                                  std::string_view version_id,
                                                  std::string_view file_name,
                                                  std::optional<std::string_view> text) {
  if (!is_valid_id(document_id) || !is_valid_id(version_id)) {
    return std::unexpected("invalid id");
  }
  const std::string name = safe_file_name(file_name);
  const auto stamp = stamp_of(m_documents_directory / document_id / version_id / name);
  std::optional<std::string> clean;
  if (text) {
    clean = indexed_text(*text);
  }
  return public_result(with_connection([&](Connection& connection) {
    return connection.transaction(
        [&] { return connection.put(document_id, version_id, name, clean, stamp); });
  }));
}

std::expected<void, std::string> SearchIndex::remove(std::string_view document_id,
                                                     std::string_view version_id) {
  if (!is_valid_id(document_id) || !is_valid_id(version_id)) {
    return std::unexpected("invalid id");
  }
  return public_result(with_connection([&](Connection& connection) {
    return connection.transaction([&] { return connection.erase(document_id, version_id); });
  }));
}

std::expected<void, std::string> SearchIndex::remove_document(std::string_view document_id) {
  if (!is_valid_id(document_id)) {
    return std::unexpected("invalid id");
  }
  return public_result(with_connection([&](Connection& connection) {
    return connection.transaction([&] { return connection.erase(document_id, {}); });
  }));
}

std::expected<std::string, std::string> SearchIndex::match_expression(std::string_view query) {
  return public_result(with_connection([&](Connection& connection) -> DbResult<std::string> {
    return expression_of(connection.query_words(query));
  }));
}

std::expected<std::vector<SearchHit>, std::string> SearchIndex::search(std::string_view query,
                                                                       std::size_t limit) {
  limit = std::min(limit, kMaxSearchResults);
  return public_result(
      with_connection([&](Connection& connection) -> DbResult<std::vector<SearchHit>> {
        const QueryWords words = connection.query_words(query);
        const std::string expression = expression_of(words);
        std::vector<SearchHit> hits;
        if (expression.empty() || limit == 0) {
          return hits;
        }
        auto found = connection.found_within_parts(words, limit);
        if (!found) {
          return std::unexpected(found.error());
        }
        if (auto joined = connection.add_found_across_parts(words, limit, *found); !joined) {
          return std::unexpected(joined.error());
        }
        const std::vector<QueryWord> distinct = words.distinct();
        for (const FoundPart& part : *found) {
          auto hit = connection.hit_of(part, distinct);
          if (!hit) {
            return std::unexpected(hit.error());
          }
          if (*hit) {
            hits.push_back(std::move(**hit));
          }
        }
        return hits;
      }));
}

std::expected<std::size_t, std::string> SearchIndex::entry_count() {
  return public_result(with_connection([](Connection& connection) -> DbResult<std::size_t> {
    auto count = connection.single_integer("SELECT count(*) FROM entries");
    if (!count) {
      return std::unexpected(count.error());
    }
    return static_cast<std::size_t>(*count);
  }));
}

std::expected<RefreshCounts, std::string> SearchIndex::refresh(const TextSource& text,
                                                               std::stop_token stop) {
  // A file made anew while the refresh went on lost what the refresh wrote before: the refresh
  // starts again on the new one.
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t started = generation();
    auto counts = refresh_once(text, stop, started);
    if (!counts || counts->stopped || generation() == started || attempt == 2) {
      return counts;
    }
  }
}

void SearchIndex::release_written_memory() {
  static_cast<void>(with_connection([](Connection& connection) -> DbResult<void> {
    connection.release_memory();
    return {};
  }));
  // FTS5 gathers the words of each part of a text in one table in memory until it writes them,
  // several times the part's size, and frees it at the commit; the heap
  // keeps such memory for the process unless it is asked to give it back. Refreshes are rare
  // and run beside the window, so the program gives it back after each one that wrote.
  ::malloc_trim(0);
}

std::expected<RefreshCounts, std::string> SearchIndex::refresh_once(const TextSource& text,
                                                                    const std::stop_token& stop,
                                                                    std::uint64_t generation) {
  struct Indexed {
    std::string name;
    std::optional<Stamp> stamp;
  };
  using Key = std::pair<std::string, std::string>;
  auto indexed = with_connection([](Connection& connection) -> DbResult<std::map<Key, Indexed>> {
    auto statement =
        connection.statement("SELECT document, version, name, size, modified_ns FROM entries");
    if (!statement) {
      return std::unexpected(statement.error());
    }
    std::map<Key, Indexed> entries;
    for (;;) {
      auto row = connection.step(*statement);
      if (!row) {
        return std::unexpected(row.error());
      }
      if (!*row) {
        return entries;
      }
      std::optional<Stamp> stamp;
      if (sqlite3_column_type(*statement, 3) != SQLITE_NULL) {
        stamp = Stamp{sqlite3_column_int64(*statement, 3), sqlite3_column_int64(*statement, 4)};
      }
      entries.emplace(Key{column_text(*statement, 0), column_text(*statement, 1)},
                      Indexed{column_text(*statement, 2), stamp});
    }
  });
  if (!indexed) {
    return std::unexpected(std::move(indexed.error().message));
  }
  const std::vector<StoredVersion> stored = list_stored_versions(m_documents_directory);
  RefreshCounts counts;

  // Entries of versions that are gone; one stored meanwhile (after the listing) stays.
  std::vector<Key> gone;
  {
    const auto stored_key = [](const StoredVersion& version) {
      return std::tie(version.document_id, version.version_id);
    };
    std::size_t next = 0;
    for (const auto& [key, entry] : *indexed) {
      const auto indexed_key = std::tie(key.first, key.second);
      while (next < stored.size() && stored_key(stored[next]) < indexed_key) {
        ++next;
      }
      if (next == stored.size() || stored_key(stored[next]) != indexed_key) {
        gone.push_back(key);
      }
    }
  }
  auto removed = with_connection([&](Connection& connection) {
    return connection.transaction([&]() -> DbResult<void> {
      for (const Key& key : gone) {
        const auto& entry = indexed->at(key);
        if (stamp_of(m_documents_directory / key.first / key.second / entry.name)) {
          continue;
        }
        if (auto erased = connection.erase(key.first, key.second); !erased) {
          return erased;
        }
        ++counts.removed;
      }
      return {};
    });
  });
  if (!removed) {
    return std::unexpected(std::move(removed.error().message));
  }

  struct Pending {
    const StoredVersion* version;
    std::optional<std::string> text;
  };
  std::vector<Pending> batch;
  std::size_t batch_bytes = 0;
  const auto write_batch = [&]() -> std::expected<void, std::string> {
    auto written = with_connection([&](Connection& connection) {
      return connection.transaction([&]() -> DbResult<void> {
        for (const Pending& pending : batch) {
          const StoredVersion& version = *pending.version;
          // A version removed since the listing is not indexed again.
          if (stamp_of(version.file) != stamp_of(version)) {
            continue;
          }
          if (auto put = connection.put(version.document_id, version.version_id, version.file_name,
                                        pending.text, stamp_of(version));
              !put) {
            return put;
          }
          ++counts.indexed;
        }
        return {};
      });
    });
    batch.clear();
    batch_bytes = 0;
    if (!written) {
      return std::unexpected(std::move(written.error().message));
    }
    return {};
  };
  for (const StoredVersion& version : stored) {
    if (stop.stop_requested()) {
      counts.stopped = true;
      break;
    }
    const auto found = indexed->find(Key{version.document_id, version.version_id});
    if (found != indexed->end() && found->second.name == version.file_name &&
        found->second.stamp == stamp_of(version)) {
      ++counts.unchanged;
      continue;
    }
    std::optional<std::string> version_text = text ? text(version) : std::nullopt;
    if (version_text) {
      *version_text = indexed_text(*version_text);
      batch_bytes += version_text->size();
    }
    batch.push_back(Pending{&version, std::move(version_text)});
    if (batch_bytes >= kBatchTextBytes || batch.size() >= kBatchVersions) {
      if (auto written = write_batch(); !written) {
        return std::unexpected(std::move(written.error()));
      }
    }
  }
  if (!batch.empty()) {
    if (auto written = write_batch(); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  if (counts.indexed > 0) {
    release_written_memory();
  }
  if (counts.stopped) {
    return counts;
  }
  bool finished = false;
  auto marked = with_connection([&](Connection& connection) -> DbResult<void> {
    if (m_status != IndexStatus::kIndexing || m_generation != generation) {
      return {};
    }
    if (auto set = connection.set_meta("complete", 1); !set) {
      return set;
    }
    m_status = IndexStatus::kReady;
    finished = true;
    return {};
  });
  if (!marked) {
    return std::unexpected(std::move(marked.error().message));
  }
  if (finished) {
    notify(IndexStatus::kReady);
  }
  return counts;
}

}  // namespace krt::documents
