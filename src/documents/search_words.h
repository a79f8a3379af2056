#pragma once

#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>

// The words of the full-text index: SQLite's unicode61 tokenizer (Unicode letters and digits,
// folded to lower case, diacritics removed), with the letters that stand for several written
// out, so that a reader who types "strasse" finds "Straße" and "finanziell" finds the PDF's
// "ﬁnanziell", and the other way round. Registered on a connection as the FTS5 tokenizer
// kSearchWordsTokenizer, it takes unicode61's arguments.
namespace krt::documents {

inline constexpr const char* kSearchWordsTokenizer = "krt_words";

// The FTS5 interface of `db`, or SQLite's result code when there is none (a library without
// FTS5).
std::expected<fts5_api*, int> fts5_api_of(sqlite3* db);

// Registers kSearchWordsTokenizer with the FTS5 of `db`. Returns SQLite's result code: not
// SQLITE_OK when the library has no FTS5.
int register_search_words_tokenizer(sqlite3* db);

// `word`, a word as unicode61 gives it, with ß, ẞ and the Latin ligatures ﬀ ﬁ ﬂ ﬃ ﬄ ﬅ ﬆ
// written out in the letters they stand for; `word` itself when it has none of them, or else
// `spelled_out` holding the result.
std::string_view spell_out_word(std::string_view word, std::string& spelled_out);

}  // namespace krt::documents
