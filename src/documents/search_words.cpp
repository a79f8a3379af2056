/*
 * Wraps SQLite's unicode61 tokenizer in one that writes letters such as ß out as the letters they
 * stand for. Registration fetches the FTS5 interface of a connection and passes it on as user
 * data, from which each new instance finds and creates its own unicode61. While text is tokenized,
 * unicode61 calls back with a word, the word is spelled out, and the result goes on to the
 * caller's callback.
 */
#include "documents/search_words.h"

#include <array>
#include <memory>
#include <new>

namespace krt::documents {
namespace {

struct SpelledOut {
  std::string_view letter;  // UTF-8
  std::string_view letters;
};

// Every one begins with a byte that no other letter of unicode61's output needs looking at
// closely: 0xC3 (Latin-1 letters), 0xE1 (Latin Extended Additional), 0xEF (the ligatures).
constexpr std::array<SpelledOut, 9> kSpelledOut = {{
    {"\u00DF", "ss"},   // ß
    {"\u1E9E", "ss"},   // ẞ, in case the folding to lower case kept it
    {"\uFB00", "ff"},   // ﬀ
    {"\uFB01", "fi"},   // ﬁ
    {"\uFB02", "fl"},   // ﬂ
    {"\uFB03", "ffi"},  // ﬃ
    {"\uFB04", "ffl"},  // ﬄ
    {"\uFB05", "st"},   // ﬅ
    {"\uFB06", "st"},   // ﬆ
}};

// A cheap test that spares other letters the table search. A hit only means maybe: é also starts
// with 0xC3, and spelled_out_at then turns it down.
bool may_begin_spelled_out(unsigned char byte) {
  return byte == 0xC3 || byte == 0xE1 || byte == 0xEF;
}

const SpelledOut* spelled_out_at(std::string_view word, std::size_t at) {
  for (const SpelledOut& each : kSpelledOut) {
    if (word.substr(at).starts_with(each.letter)) {
      return &each;
    }
  }
  return nullptr;
}

// One tokenizer instance: unicode61 made with the same arguments.
struct Instance {
  fts5_tokenizer unicode61{};
  Fts5Tokenizer* inner = nullptr;
};

// What a tokenize call hands unicode61's words through.
struct Forward {
  void* context;
  int (*take)(void* context, int flags, const char* token, int bytes, int start, int end);
  // Reused for each word of one call, so a view into it holds only until the next word.
  std::string spelled_out;
};

int create(void* user_data, const char** arguments, int count, Fts5Tokenizer** made) {
  auto* api = static_cast<fts5_api*>(user_data);
  // The unique_ptr frees the instance on the failure returns below, where no inner tokenizer
  // exists yet.
  auto instance = std::unique_ptr<Instance>(new (std::nothrow) Instance);
  if (!instance) {
    return SQLITE_NOMEM;
  }
  void* unicode61_data = nullptr;
  int code = api->xFindTokenizer(api, "unicode61", &unicode61_data, &instance->unicode61);
  if (code == SQLITE_OK) {
    code = instance->unicode61.xCreate(unicode61_data, arguments, count, &instance->inner);
  }
  if (code != SQLITE_OK) {
    return code;
  }
  *made = reinterpret_cast<Fts5Tokenizer*>(instance.release());
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* made) {
  auto* instance = reinterpret_cast<Instance*>(made);
  instance->unicode61.xDelete(instance->inner);
  delete instance;
}

int tokenize(Fts5Tokenizer* made, void* context, int flags, const char* text, int bytes,
             int (*take)(void*, int, const char*, int, int, int)) {
  auto* instance = reinterpret_cast<Instance*>(made);
  Forward forward{context, take, {}};
  const auto each = [](void* forward_context, int token_flags, const char* token, int size,
                       int start, int end) {
    auto* to = static_cast<Forward*>(forward_context);
    std::string_view word(token, static_cast<std::size_t>(size));
    try {
      word = spell_out_word(word, to->spelled_out);
    } catch (const std::bad_alloc&) {
      // Nothing may be thrown through SQLite.
      return SQLITE_NOMEM;
    }
    // The start and end offsets still refer to the original text, so a token can differ in length
    // from its span: ﬁ takes three bytes there and two in the token.
    return to->take(to->context, token_flags, word.data(), static_cast<int>(word.size()), start,
                    end);
  };
  return instance->unicode61.xTokenize(instance->inner, &forward, flags, text, bytes, each);
}

}  // namespace

std::string_view spell_out_word(std::string_view word, std::string& spelled_out) {
  std::size_t at = 0;
  while (at < word.size() && !(may_begin_spelled_out(static_cast<unsigned char>(word[at])) &&
                               spelled_out_at(word, at) != nullptr)) {
    ++at;
  }
  if (at == word.size()) {
    return word;
  }
  // For "straße" the loop above stops at 4: "stra" is copied, the two bytes of ß become "ss", and
  // "e" follows. `word` must not point into `spelled_out`, which is overwritten while `word` is
  // still being read.
  spelled_out.assign(word.substr(0, at));
  while (at < word.size()) {
    const SpelledOut* found = may_begin_spelled_out(static_cast<unsigned char>(word[at]))
                                  ? spelled_out_at(word, at)
                                  : nullptr;
    if (found != nullptr) {
      spelled_out += found->letters;
      at += found->letter.size();
    } else {
      // Going on byte by byte cannot match inside a letter, since a UTF-8 continuation byte is
      // never 0xC3, 0xE1 or 0xEF.
      spelled_out += word[at];
      ++at;
    }
  }
  return spelled_out;
}

std::expected<fts5_api*, int> fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  int code = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr);
  if (code == SQLITE_OK) {
    // FTS5 writes its interface through this pointer during the step; without FTS5 the prepare has
    // already failed and `api` stays null.
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    code = sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  if (api == nullptr) {
    // A null interface is a failure even if SQLite reported success, so neither success code is
    // handed out as the error.
    return std::unexpected(code == SQLITE_ROW || code == SQLITE_OK ? SQLITE_ERROR : code);
  }
  return api;
}

int register_search_words_tokenizer(sqlite3* db) {
  const auto api = fts5_api_of(db);
  if (!api) {
    return api.error();
  }
  fts5_tokenizer tokenizer{.xCreate = create, .xDelete = destroy, .xTokenize = tokenize};
  return (*api)->xCreateTokenizer(*api, kSearchWordsTokenizer, *api, &tokenizer, nullptr);
}

}  // namespace krt::documents
