// The search index's reading of what a reader types. The checks are the promises of the query
// it makes: nothing but quoted words of the index's tokenizer, separated by single spaces, the
// last one marked as a beginning, no more words than allowed; FTS5 accepts every such query,
// and every result's pieces are the result's own name and UTF-8 text.
//
// Input: the typed text. The index lives in a scratch directory, made once with a few
// versions whose words the dictionary holds, one of them long enough to be kept in parts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "documents/search_index.h"
#include "fuzz_support.h"

namespace {

using krt::documents::ExcerptPiece;
using krt::documents::SearchIndex;
using krt::fuzz::fail;

SearchIndex& index() {
  static const std::unique_ptr<SearchIndex> made = [] {
    auto opened = SearchIndex::open(krt::fuzz::scratch_directory() / "https_krt.example.org_443");
    if (!opened) {
      fail("the index did not open: " + opened.error());
    }
    const char* texts[][3] = {
        {"lease", "Mietvertrag Köln-Süd.pdf", "Der Vertrag über die Wohnung NEAR the river"},
        {"minutes", "Protokoll.pdf", "secret plan AND OR NOT name: text: Größe Übergabe"},
        {"road", "Straßenplan.pdf", "GROẞE Straße, ﬁnanzielle Förderung, oﬀen"},
        {"scan", "Scan 2024-03-01.jpg", nullptr},
    };
    for (const auto& [id, name, text] : texts) {
      const auto added = (*opened)->add(
          id, "1", name, text ? std::optional<std::string_view>(text) : std::nullopt);
      if (!added) {
        fail("a version was not added: " + added.error());
      }
    }
    // A text long enough to be written in several parts, the words of one query in different
    // ones, so that searches join parts too; every document must still come once.
    std::string handbook = "Handbuch mit Vertrag und Wohnung. ";
    for (int i = 0; handbook.size() < 700'000; ++i) {
      handbook += (i % 7 == 0 ? "Straße " : "seite") + std::to_string(i) + " ";
    }
    handbook += "Übergabe der Wohnung NEAR the river, Größe";
    if (const auto added = (*opened)->add("handbook", "1", "Handbuch.txt", handbook); !added) {
      fail("a version was not added: " + added.error());
    }
    return std::move(*opened);
  }();
  return *made;
}

// `"word word" "word"*`: quoted groups of words without quotes or spaces in them, one space
// between groups, a star after the last.
void check_expression(const std::string& expression) {
  if (expression.empty()) {
    return;
  }
  if (expression.back() != '*') {
    fail("the query does not end with the beginning mark: " + expression);
  }
  std::size_t words = 0;
  std::size_t at = 0;
  const std::size_t end = expression.size() - 1;
  while (at < end) {
    if (expression[at] != '"') {
      fail("a group does not begin with a quote: " + expression);
    }
    const std::size_t close = expression.find('"', at + 1);
    if (close == std::string::npos || close == at + 1) {
      fail("a group is not closed or empty: " + expression);
    }
    const std::string_view group(expression.data() + at + 1, close - at - 1);
    if (group.front() == ' ' || group.back() == ' ' || group.find("  ") != group.npos) {
      fail("a group has an empty word: " + expression);
    }
    for (const char c : group) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '*' || c == ':' || c == '(' ||
          c == ')' || c == '^' || c == '+' || c == '{' || c == '}') {
        fail("a word holds query syntax: " + expression);
      }
      words += c == ' ' ? 1 : 0;
    }
    ++words;
    at = close + 1;
    if (at < end && expression[at++] != ' ') {
      fail("groups are not separated by one space: " + expression);
    }
  }
  if (at != end) {
    fail("the query does not end after its last group: " + expression);
  }
  if (words > krt::documents::kMaxQueryWords) {
    fail("the query has too many words: " + expression);
  }
}

std::string joined(const std::vector<ExcerptPiece>& pieces) {
  std::string text;
  for (const ExcerptPiece& piece : pieces) {
    if (piece.text.empty()) {
      fail("an empty piece");
    }
    text += piece.text;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view typed = krt::fuzz::as_text(data, size);
  const auto expression = index().match_expression(typed);
  if (!expression) {
    fail("no query was made: " + expression.error());
  }
  check_expression(*expression);
  const auto hits = index().search(typed, 20);
  if (!hits) {
    fail("the query " + *expression + " failed: " + hits.error());
  }
  std::set<std::pair<std::string, std::string>> versions;
  for (const auto& hit : *hits) {
    if (!versions.emplace(hit.document_id, hit.version_id).second) {
      fail("a version is listed twice: " + hit.document_id);
    }
    if (joined(hit.name) != hit.file_name) {
      fail("the marked name is not the name: " + hit.file_name);
    }
    if (!krt::base::is_valid_utf8(joined(hit.excerpt))) {
      fail("an excerpt is not UTF-8");
    }
  }
  return 0;
}
