/*
 * Exercises the search index of stored documents against real SQLite files in a temporary
 * directory. The fixture derives one server's directory from its origin, stores versions there,
 * opens the index with a listener that records its status changes, and turns failed searches into
 * test failures. Texts reach the index either directly through add() or through refresh(), which
 * walks the stored versions and asks a callback for their text. Some tests open the same file a
 * second time over a plain SQLite connection, to count rows or to damage it. The later tests cover
 * long texts kept in several rows, stopped refreshes, concurrent writers and a writer process that
 * is killed.
 */
#include "documents/search_index.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "documents/document_paths.h"
#include "documents/search_words.h"
#include "documents/store_document.h"
#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using krt::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Nothing is put between the pieces, so the result is the excerpt exactly as it reads, with the
// "…" marks at its ends where the text was cut.
std::string joined(const std::vector<ExcerptPiece>& pieces) {
  std::string text;
  for (const ExcerptPiece& piece : pieces) {
    text += piece.text;
  }
  return text;
}

// Pieces keep their order, so callers comparing with ElementsAre also check that the marked words
// come in the order of the text.
std::vector<std::string> matches(const std::vector<ExcerptPiece>& pieces) {
  std::vector<std::string> found;
  for (const ExcerptPiece& piece : pieces) {
    if (piece.match) {
      found.push_back(piece.text);
    }
  }
  return found;
}

// Keeps the ranking order and any repeats. Hits stand for versions, so a document with two
// matching versions is listed twice; tests that do not care about order put the result into a set.
std::vector<std::string> documents_of(const std::vector<SearchHit>& hits) {
  std::vector<std::string> ids;
  for (const SearchHit& hit : hits) {
    ids.push_back(hit.document_id);
  }
  return ids;
}

// lstat reports on a link itself rather than on its target. The mask drops the file type and keeps
// the permission bits, so the result compares directly with 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A plain SQLite connection to an index file, for looking at it and damaging it as something
// other than the index would.
class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path) {
    // The create flag matters to the damage that removes the index and opens the same path again:
    // without it that open would fail.
    EXPECT_EQ(
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    // The index's full-text table names the program's tokenizer.
    EXPECT_EQ(register_search_words_tokenizer(m_db), SQLITE_OK);
  }
  // The destructor closes the handle, so a copy would close it a second time.
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;
  ~RawDatabase() { sqlite3_close_v2(m_db); }

  void exec(const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
    // SQLite allocates the message and the caller has to free it, after the failure text above has
    // used it. Freeing null is allowed, which covers the statements that succeed.
    sqlite3_free(message);
  }

  // Leaves the write-ahead log beside the file when the connection closes, as a crash would.
  void keep_log() {
    // The last connection to close a database in WAL mode normally writes the log back and deletes
    // it. This setting belongs to the connection, so it has to be made before the object goes out
    // of scope.
    int keep = 1;
    EXPECT_EQ(sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep), SQLITE_OK);
  }

  // The first column of every row of `sql`, as text.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> found;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    // A failed prepare leaves the statement null and gives an empty list. An error while stepping
    // ends the loop just as the last row does, so callers have to compare the rows with what they
    // expect.
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      // The pointer holds only until the next step, hence the copy into a string. An SQL NULL
      // comes back as a null pointer and is listed as an empty string.
      const auto* text = sqlite3_column_text(statement, 0);
      found.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(statement);
    return found;
  }

 private:
  sqlite3* m_db = nullptr;
};

// One server's directory with its documents and its index, as the program lays them out.
class SearchIndexTest : public ::testing::Test {
 protected:
  // The index lies beside the "documents" directory, so the server's directory is the parent of
  // the path computed for the origin. Different ports give different directories.
  std::filesystem::path server_directory(std::string_view origin = "https://krt.example.org") {
    const auto documents = server_documents_dir(m_root / "servers", origin);
    EXPECT_TRUE(documents.has_value());
    return documents->parent_path();
  }

  // A stored version with `bytes` as its file, as the store writes it.
  std::filesystem::path store(const std::string& id, const std::string& version,
                              const std::string& name, const std::string& bytes,
                              std::string_view origin = "https://krt.example.org") {
    // The path has the form documents/id/version/name, which the refresh tests rely on when they
    // delete a version's directory by hand.
    const auto path = document_path(server_directory(origin) / "documents", id, version, name);
    EXPECT_TRUE(store_document(path, bytes).has_value());
    return path;
  }

  // The listener holds a pointer to the fixture, so an index must not outlive the test that opened
  // it. A failed open throws because a fatal assertion cannot be used in a function that returns a
  // value; GoogleTest reports the exception and ends the test.
  std::unique_ptr<SearchIndex> open_index(std::string_view origin = "https://krt.example.org") {
    auto index = SearchIndex::open(server_directory(origin), [this](IndexStatus status) {
      const std::scoped_lock lock(m_heard_mutex);
      m_heard.push_back(status);
    });
    if (!index) {
      throw std::runtime_error("the index did not open: " + index.error());
    }
    return std::move(*index);
  }

  // Returns a copy taken under the lock, so a matcher can go through it while a listener on
  // another thread adds a status.
  std::vector<IndexStatus> heard() {
    const std::scoped_lock lock(m_heard_mutex);
    return m_heard;
  }

  std::vector<SearchHit> search(SearchIndex& index, std::string_view query,
                                std::size_t limit = 20) {
    auto hits = index.search(query, limit);
    // A failed search is recorded here and then looks like no hits. A caller expecting an empty
    // result therefore still fails, since this check has already counted.
    EXPECT_TRUE(hits.has_value()) << hits.error();
    return hits ? *hits : std::vector<SearchHit>{};
  }

  // The text extractor's stand-in: a text file is its own text, other files have none.
  static std::optional<std::string> file_text(const StoredVersion& version) {
    // No text does not mean no entry: such a version is still indexed under its file name, as the
    // scan in the refresh test shows.
    if (!version.file_name.ends_with(".txt")) {
      return std::nullopt;
    }
    auto bytes = base::read_file(version.file);
    return bytes ? std::optional(*bytes) : std::nullopt;
  }

  // GoogleTest builds a new fixture for each test, so each one starts with a directory of its own
  // and no index left from another.
  TempDir m_root;
  std::mutex m_heard_mutex;
  // Statuses in the order the index reported them. Tests empty it between phases so that a later
  // check sees just the changes of the phase it is about.
  std::vector<IndexStatus> m_heard;
};

TEST_F(SearchIndexTest, AddedVersionsAreFoundReplacedAndRemoved) {
  auto index = open_index();
  ASSERT_TRUE(index->add("lease", "v1", "Mietvertrag.pdf", "Der Vertrag über die Wohnung"));
  ASSERT_TRUE(index->add("lease", "v2", "Mietvertrag.pdf", "Der neue Vertrag mit Garage"));
  ASSERT_TRUE(index->add("minutes", "1", "Protokoll.pdf", "Die Sitzung beschloss den Vertrag"));
  ASSERT_TRUE(index->add("photo", "a", "Baustelle.jpg", std::nullopt));
  EXPECT_EQ(index->entry_count(), 4u);

  const auto garage = search(*index, "garage");
  ASSERT_EQ(garage.size(), 1u);
  EXPECT_EQ(garage[0].document_id, "lease");
  EXPECT_EQ(garage[0].version_id, "v2");
  EXPECT_EQ(garage[0].file_name, "Mietvertrag.pdf");
  // Three hits from two documents: both versions of the lease hold the word, and so do the
  // minutes. The photo has no text and counts as an entry only through its name.
  EXPECT_THAT(search(*index, "Vertrag"), ::testing::SizeIs(3));
  EXPECT_THAT(documents_of(search(*index, "baustelle")), ElementsAre("photo"));

  // Adding a version again replaces its name and its words.
  ASSERT_TRUE(index->add("lease", "v2", "Mietvertrag (2).pdf", "Nur noch der Stellplatz"));
  EXPECT_THAT(search(*index, "garage"), IsEmpty());
  const auto parking = search(*index, "stellplatz");
  ASSERT_EQ(parking.size(), 1u);
  EXPECT_EQ(parking[0].file_name, "Mietvertrag (2).pdf");
  EXPECT_EQ(index->entry_count(), 4u);

  ASSERT_TRUE(index->remove("lease", "v1"));
  EXPECT_THAT(documents_of(search(*index, "wohnung")), IsEmpty());
  EXPECT_THAT(documents_of(search(*index, "stellplatz")), ElementsAre("lease"));
  ASSERT_TRUE(index->add("lease", "v1", "Mietvertrag.pdf", "Der Vertrag über die Wohnung"));
  // Version v1 was put back first so that two versions are there to remove. Four entries less
  // these two leaves the two that the count below expects.
  ASSERT_TRUE(index->remove_document("lease"));
  EXPECT_THAT(documents_of(search(*index, "vertrag")), ElementsAre("minutes"));
  EXPECT_EQ(index->entry_count(), 2u);
  // Removing what is not there succeeds; ids that could not be directories are refused.
  EXPECT_TRUE(index->remove("lease", "v9"));
  EXPECT_TRUE(index->remove_document("nothing"));
  EXPECT_EQ(index->add("../x", "1", "a.pdf", "text").error(), "invalid id");
  EXPECT_EQ(index->remove("a", "1/2").error(), "invalid id");
}

TEST_F(SearchIndexTest, TheIndexIsKeptAcrossOpens) {
  store("report", "1", "Jahresbericht.txt", "Umsatz und Gewinn");
  {
    auto index = open_index();
    ASSERT_TRUE(index->refresh(file_text));
  }
  // Drops what the first index reported while it was built. The empty list expected below then
  // means that reopening a finished index reports no change at all.
  m_heard.clear();
  auto index = open_index();
  EXPECT_EQ(index->status(), IndexStatus::kReady);
  EXPECT_THAT(heard(), IsEmpty());
  EXPECT_EQ(index->rebuild_reason(), "");
  EXPECT_THAT(documents_of(search(*index, "gewinn")), ElementsAre("report"));
}

TEST_F(SearchIndexTest, ExcerptsMarkTheMatchingWordsAsTheTextHasThem) {
  auto index = open_index();
  const std::string text =
      "Einleitung. Die Prüfung der Größe des Gebäudes ergab, dass die Übergabe im März "
      "stattfinden kann. Weitere Angaben folgen in der Anlage.";
  ASSERT_TRUE(index->add("survey", "1", "Gutachten Ärztin.pdf", text));

  struct Case {
    const char* name;
    const char* query;
    std::vector<std::string> marked;
  };
  // Queries match without regard to case or accents, while the marked words have the document's
  // spelling: "prufung" marks "Prüfung". For a prefix the whole word is marked, so "Gebä" gives
  // "Gebäudes".
  const std::vector<Case> cases = {
      {"umlaut typed", "Prüfung", {"Prüfung"}},
      {"umlaut left out", "prufung", {"Prüfung"}},
      {"upper case", "PRÜFUNG", {"Prüfung"}},
      {"sharp s", "größe", {"Größe"}},
      {"two words", "übergabe märz", {"Übergabe", "März"}},
      {"prefix", "Gebä", {"Gebäudes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hits = search(*index, c.query);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(matches(hits[0].excerpt), c.marked);
    // The excerpt is the document's own text, cut at words.
    const std::string whole = joined(hits[0].excerpt);
    // The view points into the string above, which has to stay alive as long as the view is used.
    // The "…" is not part of the document and takes three bytes in UTF-8, so it is stripped by its
    // encoded size before the rest is looked up in the text.
    std::string_view excerpt = whole;
    if (excerpt.starts_with("…")) {
      excerpt.remove_prefix(std::string_view("…").size());
    }
    if (excerpt.ends_with("…")) {
      excerpt.remove_suffix(std::string_view("…").size());
    }
    EXPECT_NE(text.find(excerpt), std::string::npos) << excerpt;
  }
  // The name's matching words are marked too.
  const auto hits = search(*index, "arztin");
  ASSERT_EQ(hits.size(), 1u);
  // Unmatched text is kept as pieces of its own, so the pieces put together give the complete
  // name.
  EXPECT_THAT(hits[0].name, ElementsAre(ExcerptPiece{"Gutachten ", false},
                                        ExcerptPiece{"Ärztin", true}, ExcerptPiece{".pdf", false}));
}

TEST_F(SearchIndexTest, AnExcerptIsTheWindowWithTheMostQueryWords) {
  auto index = open_index();
  std::string filler;
  for (int i = 0; i < 400; ++i) {
    // Each ninth word ends a sentence: i = 8 gives "Wort8. " and i = 17 gives "Wort17. ". None of
    // these words matches the query, so they do nothing but push the two places apart.
    filler += "Wort" + std::to_string(i) + (i % 9 == 8 ? ". " : " ");
  }
  // "Kaution" alone early, then both words close together deep inside the text.
  const std::string text = "Am Anfang steht die Kaution allein. " + filler +
                           "Die Kaution beträgt (laut Vertrag) drei Monatsmieten, zahlbar "
                           "sofort. " +
                           filler + "Ende.";
  ASSERT_TRUE(index->add("lease", "1", "Mietvertrag.pdf", text));
  // The last word typed is a beginning, so "monatsmiet" matches "Monatsmieten". The opening
  // sentence holds one of the two words and the later one holds both, which is why the later one
  // must be shown.
  const auto hits = search(*index, "kaution monatsmiet");
  ASSERT_EQ(hits.size(), 1u);
  const auto& excerpt = hits[0].excerpt;
  EXPECT_THAT(matches(excerpt), ElementsAre("Kaution", "Monatsmieten"));
  const std::string whole = joined(excerpt);
  EXPECT_TRUE(whole.starts_with("…")) << whole;
  EXPECT_TRUE(whole.ends_with("…")) << whole;
  EXPECT_NE(whole.find("Die Kaution beträgt (laut Vertrag) drei Monatsmieten, zahlbar"),
            std::string::npos)
      << whole;
  // kExcerptWords words, whole, with what is joined to them.
  std::size_t words = 0;
  // Counts spaces, not words. Twenty stretches of text have 19 spaces between them, and
  // punctuation such as the bracket in "(laut" stays with its word and adds nothing.
  for (std::size_t i = 0; i < whole.size(); ++i) {
    words += whole[i] == ' ' ? 1u : 0u;
  }
  EXPECT_EQ(words, 19u) << whole;

  // Once one word is found, the excerpt looks no further than kExcerptSettleWords words for a
  // window with both: here they come together only after that.
  std::string far_apart = "Die Bürgschaft vorab. ";
  // "Bürgschaft" stands right at the start, so this many filler words put the place where both
  // words meet just beyond the distance the excerpt looks ahead.
  for (std::size_t i = 0; i < kExcerptSettleWords; ++i) {
    far_apart += "wort ";
  }
  ASSERT_TRUE(index->add("far", "1", "Weit.pdf", far_apart + "Hypothek und Bürgschaft am Ende."));
  const auto far_hits = search(*index, "bürgschaft hypothek");
  ASSERT_EQ(far_hits.size(), 1u);
  EXPECT_THAT(matches(far_hits[0].excerpt), ElementsAre("Bürgschaft"));
  // The same place is shown when "hypothek" is searched alone: the distance counts from the first
  // word found, not from the start of the text.
  EXPECT_THAT(matches(search(*index, "hypothek")[0].excerpt), ElementsAre("Hypothek"));

  // At the start and the end of a text nothing is cut, and no "…" is put there.
  ASSERT_TRUE(index->add("short", "1", "Beleg.pdf", "\"Kurze\" Notiz: Kaution erhalten!"));
  const auto short_hits = search(*index, "notiz");
  ASSERT_EQ(short_hits.size(), 1u);
  EXPECT_THAT(short_hits[0].excerpt,
              ElementsAre(ExcerptPiece{"\"Kurze\" ", false}, ExcerptPiece{"Notiz", true},
                          ExcerptPiece{": Kaution erhalten!", false}));
  // A match in the name alone: the excerpt is the text's beginning.
  const auto by_name = search(*index, "beleg");
  ASSERT_EQ(by_name.size(), 1u);
  EXPECT_THAT(matches(by_name[0].name), ElementsAre("Beleg"));
  EXPECT_THAT(by_name[0].excerpt,
              ElementsAre(ExcerptPiece{"\"Kurze\" Notiz: Kaution erhalten!", false}));
}

TEST_F(SearchIndexTest, NothingInADocumentIsTakenForAMark) {
  auto index = open_index();
  // Markup, brackets, the bytes the index marks with (not UTF-8, so replaced) and a NUL.
  const std::string text = std::string("<b>fett</b> [klammer] \xFF\xFE{x}\xFE Zeichen ") +
                           std::string("\0", 1) + " Ende mit Prüfung";
  ASSERT_TRUE(index->add("odd", "1", "Seltsam.txt", text));
  const auto hits = search(*index, "prüfung");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_THAT(matches(hits[0].excerpt), ElementsAre("Prüfung"));
  // The three bytes that are not UTF-8 each become one replacement character. The NUL with a space
  // on either side comes out as a single space, and the markup and brackets stay as plain text.
  EXPECT_EQ(joined(hits[0].excerpt),
            "<b>fett</b> [klammer] \uFFFD\uFFFD{x}\uFFFD Zeichen Ende mit Prüfung");
  EXPECT_THAT(documents_of(search(*index, "klammer")), ElementsAre("odd"));
}

TEST_F(SearchIndexTest, AFileNameMatchRanksAboveTextMatches) {
  auto index = open_index();
  const std::string filler =
      " Es folgen weitere Absätze über Fristen, Zahlungen, Zuständigkeiten und Termine.";
  // The texts end in the same filler, so what sets them apart is where the word stands and how
  // often. The name match must win even against three occurrences in a text.
  ASSERT_TRUE(index->add("text-thrice", "1", "Schreiben.pdf",
                         "Kündigung hier, Kündigung dort, Kündigung überall." + filler));
  ASSERT_TRUE(index->add("name", "1", "Kündigung Wohnung.pdf", "Sehr geehrte Damen." + filler));
  ASSERT_TRUE(index->add("text-once", "1", "Brief.pdf", "Eine Kündigung." + filler));
  ASSERT_TRUE(index->add("other", "1", "Rechnung.pdf", "Nichts davon." + filler));
  EXPECT_THAT(documents_of(search(*index, "kündigung")),
              ElementsAre("name", "text-thrice", "text-once"));
  // The limit is applied after ranking: two hits mean the best two, not the first two that were
  // added.
  EXPECT_THAT(documents_of(search(*index, "kündigung", 2)), ElementsAre("name", "text-thrice"));
}

// A German reader types "ss" for "ß" as often as not (and Swiss German has no "ß"), and PDF
// text often keeps the typesetter's ligatures: each matches the letters it stands for.
TEST_F(SearchIndexTest, SharpSAndLigaturesMatchTheLettersTheyStandFor) {
  auto index = open_index();
  ASSERT_TRUE(index->add("road", "1", "Straßenplan.pdf",
                         "Der Maßstab der Karte: GROẞE Straße, ﬁnanzielle Förderung, oﬀen."));
  ASSERT_TRUE(index->add("swiss", "1", "Zuerich.txt", "Die Strasse am See ist gross."));

  struct Case {
    const char* query;
    std::set<std::string> found;
    std::vector<std::string> marked;  // in the excerpt of the first document found
  };
  // Words are compared in their spelled-out form, so "GROẞE" counts as "grosse". Typing "grosse"
  // therefore misses the Swiss text, whose word is the shorter "gross", while "groß" becomes
  // "gross" and is a beginning of both.
  const std::vector<Case> cases = {
      {"strasse", {"road", "swiss"}, {"Straße"}},
      {"STRASSE", {"road", "swiss"}, {"Straße"}},
      {"straße", {"road", "swiss"}, {"Straße"}},
      {"Straß", {"road", "swiss"}, {"Straße"}},
      {"grosse", {"road"}, {"GROẞE"}},
      {"maßst", {"road"}, {"Maßstab"}},
      {"massstab", {"road"}, {"Maßstab"}},
      {"finanzielle", {"road"}, {"ﬁnanzielle"}},
      {"offen", {"road"}, {"oﬀen"}},
      {"groß", {"road", "swiss"}, {"GROẞE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto hits = search(*index, c.query);
    const auto ids = documents_of(hits);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.found);
    // The set is sorted, so its first id is "road" in these cases and the marked words are checked
    // on that document wherever it ranks. The assertion after this keeps a missing hit from being
    // dereferenced.
    const auto first = std::ranges::find(hits, *c.found.begin(), &SearchHit::document_id);
    ASSERT_NE(first, hits.end());
    EXPECT_EQ(matches(first->excerpt), c.marked);
  }
  // The file name too: "Straßenplan" is found as it is spelled out.
  const auto hits = search(*index, "strassenplan");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(matches(hits[0].name), std::vector<std::string>{"Straßenplan"});
}

TEST_F(SearchIndexTest, TheLastWordMatchesAsItIsTyped) {
  auto index = open_index();
  ASSERT_TRUE(index->add("lease", "1", "Vertrag.pdf", "Mietvertrag für die Wohnung in Köln"));
  ASSERT_TRUE(index->add("bill", "1", "Rechnung.pdf", "Miete für März, Wohnung in Bonn"));

  struct Case {
    const char* typed;
    std::set<std::string> found;
  };
  // "Miet" begins both "Mietvertrag" and "Miete", "Mietv" only the first, and "Mietvertrage" is
  // longer than the word in the text and finds nothing. "wohnung ko" reaches "Köln" because the
  // umlaut is folded to a plain o.
  const std::vector<Case> cases = {
      {"M", {"lease", "bill"}},
      {"Mi", {"lease", "bill"}},
      {"Miet", {"lease", "bill"}},
      {"Mietv", {"lease"}},
      {"Mietvertrag", {"lease"}},
      {"Mietvertrage", {}},
      {"wohnung k", {"lease"}},
      {"wohnung ko", {"lease"}},
      {"wohnung köln", {"lease"}},
      // Only the last word is a beginning: the others must be whole words.
      {"wohn köln", {}},
      {"Wohnung ", {"lease", "bill"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto ids = documents_of(search(*index, c.typed));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.found);
  }
}

// What search matches is quoted words of the tokenizer and nothing else.
const std::regex kSafeExpression(R"(^("[^"]+"( |\*$))+$)");

TEST_F(SearchIndexTest, TypedTextNeverBecomesQuerySyntax) {
  auto index = open_index();
  ASSERT_TRUE(index->add("plan", "1", "Plan.pdf", "the secret plan by the river"));
  ASSERT_TRUE(index->add("near", "1", "Memo.pdf", "secret words NEAR a plan AND OR NOT more"));
  ASSERT_TRUE(index->add("named", "1", "secret.pdf", "nothing else"));
  ASSERT_TRUE(index->add("name-word", "1", "Notiz.pdf", "name secret, also name text secret"));

  struct Case {
    const char* name;
    std::string typed;
    std::set<std::string> found;
  };
  // White space separates words that may stand anywhere, while other punctuation between letters
  // joins them into a phrase. So "name:secret" needs "name secret" side by side, but "{name text}:
  // secret" needs the three words in any place. A NUL acts like white space: "secret\0riv" finds
  // "secret" and "river" far apart. Its length of 10 is given because the literal would otherwise
  // end at the NUL.
  const std::vector<Case> cases = {
      {"quote opened", "\"secret", {"plan", "near", "named", "name-word"}},
      {"quote closed", "secret\"", {"plan", "near", "named", "name-word"}},
      {"quotes inside", "se\"cr\"et", {}},
      {"quoted phrase and more", "\"secret plan\" OR x", {}},
      {"NEAR is a word", "NEAR (secret plan)", {"near"}},
      // Words typed together are a phrase, wherever they are typed.
      {"NEAR joined to a word", "NEAR(secret plan)", {}},
      {"OR is a word", "secret OR nothing", {}},
      {"AND is a word", "plan AND", {"near"}},
      {"NOT is a word", "NOT secret", {"near"}},
      {"star is no prefix mark", "sec* plan", {}},
      {"star alone", "*", {}},
      {"caret is no start mark", "^secret", {"plan", "near", "named", "name-word"}},
      {"column filter is words", "name:secret", {"name-word"}},
      {"column set is words", "{name text}: secret", {"name-word"}},
      {"negated column filter", "-name: nothing", {}},
      {"plus does not join", "secret + river", {"plan"}},
      {"parenthesis opened", "(secret", {"plan", "near", "named", "name-word"}},
      {"parenthesis closed", "secret) plan", {"plan", "near"}},
      {"only punctuation", "\"\" () : * ^ - +", {}},
      {"NUL separates", std::string("secret\0riv", 10), {"plan"}},
      {"NUL alone", std::string("\0", 1), {}},
      {"not UTF-8", "secr\xFF", {"plan", "near", "named", "name-word"}},
      {"a lone lead byte", "\xC3", {}},
      {"many words",
       [] {
         // Ten thousand copies of one word give 70,000 bytes. The query must still be answered,
         // within the size limit checked below.
         std::string many;
         for (int i = 0; i < 10000; ++i) {
           many += "secret ";
         }
         return many;
       }(),
       {"plan", "near", "named", "name-word"}},
      {"one very long word", std::string(1 << 20, 'a'), {}},
      {"SQL", "'; DROP TABLE entries; --", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expression = index->match_expression(c.typed);
    ASSERT_TRUE(expression.has_value()) << expression.error();
    // The pattern accepts quoted groups without a quote inside, each followed by a space or, at
    // the very end, by a star. An empty expression is allowed too: that is what pure punctuation
    // leaves, and it finds nothing.
    EXPECT_TRUE(expression->empty() || std::regex_match(*expression, kSafeExpression))
        << *expression;
    // Quoting adds two bytes for each word and the closing star adds one, which is where the terms
    // of this bound come from.
    EXPECT_LE(expression->size(), kMaxQueryBytes + 2 * kMaxQueryWords + 1);
    const auto ids = documents_of(search(*index, c.typed));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.found) << *expression;
  }
  EXPECT_EQ(index->entry_count(), 4u);
  // The hyphen joins two words into one phrase, the space starts a new group, and the last group
  // gets the star that makes it a beginning.
  EXPECT_EQ(index->match_expression("Köln-Süd Bericht").value(), "\"koln sud\" \"bericht\"*");
}

// Ways an index file can be unusable, each of them made on a real index of a few hundred
// versions.
struct Damage {
  // Also becomes the last part of the test's name, once its spaces are replaced.
  const char* name;
  // Called with the path of an index that has been closed, so the file is complete without a log
  // and can be rewritten freely.
  std::function<void(const std::filesystem::path&)> apply;
};

// The fixed seed gives the same garbage on every run, so a failure can be repeated. Bytes outside
// the given range are left as they were.
void overwrite(const std::filesystem::path& path, std::uint64_t offset, std::size_t bytes) {
  std::mt19937 random(7);
  std::string garbage(bytes, '\0');
  for (char& c : garbage) {
    c = static_cast<char>(random());
  }
  // Opening for both reading and writing keeps the file's contents; opening for writing alone
  // would empty it first.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  ASSERT_TRUE(file.good());
}

const std::vector<Damage> kDamages = {
    {"garbage",
     [](const std::filesystem::path& path) {
       overwrite(path, 0, static_cast<std::size_t>(std::filesystem::file_size(path)));
     }},
    {"garbage pages",
     [](const std::filesystem::path& path) {
       // Everything from the second page to the middle: the header still says SQLite.
       const auto size = std::filesystem::file_size(path);
       // With a file of 409,600 bytes this covers bytes 4,096 to 204,799. The file must be larger
       // than two pages, or the unsigned subtraction would wrap; the 300 versions stored by the
       // test see to that.
       overwrite(path, 4096, static_cast<std::size_t>(size / 2 - 4096));
     }},
    {"a garbage index page",
     [](const std::filesystem::path& path) {
       // The first page of the entries' unique index, which a search never reads: only the
       // check of the whole file at opening finds it.
       const int page = std::stoi(RawDatabase(path)
                                      .rows("SELECT rootpage FROM sqlite_schema WHERE name = "
                                            "'sqlite_autoindex_entries_1'")
                                      .at(0));
       // SQLite numbers its pages from 1, so page 5 starts at byte 16,384. The temporary
       // connection that looked up the page is closed before the file is written.
       overwrite(path, static_cast<std::uint64_t>(page - 1) * 4096, 4096);
     }},
    {"truncated",
     [](const std::filesystem::path& path) {
       // The header stays intact and still counts the pages that have been cut off.
       std::filesystem::resize_file(path, std::filesystem::file_size(path) / 3);
     }},
    {"empty header",
     [](const std::filesystem::path& path) {
       // SQLite's file header is exactly the first 100 bytes. The pages behind it are left whole,
       // so nothing but the header is wrong.
       std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
       file.write(std::string(100, '\0').data(), 100);
     }},
    {"older format",
     [](const std::filesystem::path& path) {
       // The file remains a sound SQLite database with the right tables; just the format number
       // kept inside it tells that it cannot be used.
       RawDatabase(path).exec("UPDATE meta SET value = 0 WHERE key = 'format'");
     }},
    {"another database",
     [](const std::filesystem::path& path) {
       // Leaves a healthy database that merely is not an index, so a check of SQLite's own
       // structures finds nothing wrong with it.
       std::filesystem::remove(path);
       RawDatabase(path).exec("CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES ('x')");
     }},
    {"table missing",
     [](const std::filesystem::path& path) { RawDatabase(path).exec("DROP TABLE entries"); }},
};

// GoogleTest finds this function by the argument's namespace. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

class DamagedIndex : public SearchIndexTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedIndex, IsMadeAnewAndFilledByARefresh) {
  for (int i = 0; i < 300; ++i) {
    store("doc" + std::to_string(i), "1", "Notiz " + std::to_string(i) + ".txt",
          "Inhalt Nummer " + std::to_string(i) +
              " mit vielen Wörtern über Verträge, Fristen, "
              "Zahlungen und die Wohnung in der Hauptstraße " +
              std::string(400, 'x'));
  }
  {
    // The index is closed at the end of this block, which writes the log back into the file.
    // Damage done while a log remained could be undone when the log is replayed.
    auto index = open_index();
    ASSERT_TRUE(index->refresh(file_text));
    ASSERT_EQ(index->entry_count(), 300u);
  }
  const auto path = search_index_path(server_directory());
  ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal"));  // closed cleanly
  GetParam().apply(path);
  m_heard.clear();

  auto index = open_index();
  EXPECT_EQ(index->status(), IndexStatus::kIndexing);
  EXPECT_NE(index->rebuild_reason(), "");
  EXPECT_THAT(heard(), ElementsAre(IndexStatus::kIndexing));
  EXPECT_EQ(index->entry_count(), 0u);
  EXPECT_EQ(mode_of(path), 0600u);

  std::atomic<int> asked = 0;
  const auto counts = index->refresh([&](const StoredVersion& version) {
    ++asked;
    return file_text(version);
  });
  ASSERT_TRUE(counts.has_value()) << counts.error();
  // The full count shows that nothing of the damaged file was carried over: the callback is asked
  // again for each stored version.
  EXPECT_EQ(counts->indexed, 300u);
  EXPECT_EQ(asked, 300);
  EXPECT_EQ(index->status(), IndexStatus::kReady);
  EXPECT_THAT(heard(), ElementsAre(IndexStatus::kIndexing, IndexStatus::kReady));
  // "17" is not the last word, so it must match whole; "Nummer 170" does not count and one
  // document is left.
  EXPECT_THAT(documents_of(search(*index, "nummer 17 hauptstraße")), ElementsAre("doc17"));
  // Closes the index first, so that the check reads a finished file.
  index.reset();
  EXPECT_EQ(RawDatabase(path).rows("PRAGMA quick_check"), std::vector<std::string>{"ok"});
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedIndex, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& damage) {
                           // GoogleTest allows letters, digits and underscores in these names, so
                           // "garbage pages" becomes "garbage_pages".
                           std::string name = damage.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(SearchIndexTest, DamageFoundInUseMakesTheIndexAnew) {
  auto index = open_index();
  ASSERT_TRUE(index->add("a", "1", "Alt.pdf", "alter Text"));
  ASSERT_TRUE(index->refresh(file_text));
  m_heard.clear();
  // Another program points the table of entries at a page the file does not have.
  {
    RawDatabase raw(search_index_path(server_directory()));
    // Changing this number makes other connections read the schema again. Without the step at the
    // end of this block the open index would go on with the page number it remembers and not
    // notice the damage.
    const int version = std::stoi(raw.rows("PRAGMA schema_version").at(0));
    raw.exec("PRAGMA writable_schema = ON");
    raw.exec("UPDATE sqlite_schema SET rootpage = 1000000 WHERE name = 'entries'");
    raw.exec("PRAGMA schema_version = " + std::to_string(version + 1));
  }
  // The call that runs into the damage succeeds all the same: the index is made anew and the
  // version goes into the new one. That is why one entry is left and it is "b".
  ASSERT_TRUE(index->add("b", "1", "Neu.pdf", "neuer Text"));
  EXPECT_EQ(index->status(), IndexStatus::kIndexing);
  EXPECT_THAT(heard(), ElementsAre(IndexStatus::kIndexing));
  // "malformed" is part of SQLite's own message for a corrupt database, so the reason carries the
  // library's error.
  EXPECT_THAT(index->rebuild_reason(), ::testing::HasSubstr("malformed"));
  EXPECT_EQ(index->entry_count(), 1u);
  EXPECT_THAT(documents_of(search(*index, "text")), ElementsAre("b"));
}

TEST_F(SearchIndexTest, TheFileAndItsJournalsAreTheUsersAloneWhateverTheUmask) {
  // With a mask of 0 nothing narrows the mode a file is created with, so 0600 has to come from the
  // index itself. The mask belongs to the whole process and is put back as soon as the files
  // exist.
  const mode_t umask_before = ::umask(0);
  auto index = open_index();
  ASSERT_TRUE(index->add("a", "1", "A.pdf", "Text"));
  ::umask(umask_before);
  const auto path = search_index_path(server_directory());
  EXPECT_EQ(mode_of(path), 0600u);
  // Open with a write behind it: SQLite keeps its log and its shared memory beside the file.
  for (const char* suffix : {"-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(std::filesystem::exists(path.string() + suffix));
    EXPECT_EQ(mode_of(path.string() + suffix), 0600u);
  }
  index.reset();

  // Files of a looser mode beside a good index, as an earlier crash or another program may
  // leave them, are narrowed before SQLite opens them, and the index is kept.
  {
    RawDatabase raw(path);
    raw.keep_log();
    // No value changes, but the rows are still written, so there is a log for the connection to
    // leave behind.
    raw.exec("UPDATE entries SET name = name");
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_EQ(::chmod((path.string() + suffix).c_str(), 0666), 0);
  }
  index = open_index();
  // The narrowed files are used as they are. An index made anew would give a reason here and would
  // have lost its entry.
  EXPECT_EQ(index->rebuild_reason(), "");
  EXPECT_EQ(index->entry_count(), 1u);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(mode_of(path.string() + suffix), 0600u);
  }
}

TEST_F(SearchIndexTest, ALinkOrADirectoryInPlaceOfAFileIsRefused) {
  struct Case {
    const char* name;
    const char* suffix;
    bool directory;
  };
  const std::vector<Case> cases = {
      {"link as the index", "", false},
      {"link as its log", "-wal", false},
      {"link as its shared memory", "-shm", false},
      {"link as its journal", "-journal", false},
      {"directory as the index", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outside;
    // The link's target does not exist. If it does afterwards, something was written through the
    // link.
    const auto target = outside / "target";
    const auto directory = server_directory();
    // The link has to be in place before the index is opened, so the directory it lies in is made
    // by hand.
    std::filesystem::create_directories(directory);
    const std::string place = search_index_path(directory).string() + c.suffix;
    if (c.directory) {
      std::filesystem::create_directory(place);
    } else {
      std::filesystem::create_symlink(target, place);
    }
    const auto index = SearchIndex::open(directory);
    ASSERT_FALSE(index.has_value());
    // The message must name the path that is in the way, including the suffix of a log or journal.
    EXPECT_THAT(index.error(), ::testing::HasSubstr(place));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_symlink(place) || std::filesystem::is_directory(place));
    // Clears the place for the next case. Removing the directory removes the link in it, not what
    // the link points to.
    std::filesystem::remove_all(directory);
  }
}

TEST_F(SearchIndexTest, EachServerHasAnIndexOfItsOwn) {
  auto first = open_index("https://krt.example.org");
  auto second = open_index("https://krt.example.org:8443");
  ASSERT_TRUE(first->add("shared-id", "1", "Bericht.pdf", "Apfel"));
  ASSERT_TRUE(second->add("shared-id", "1", "Bericht.pdf", "Birne"));
  EXPECT_THAT(documents_of(search(*first, "apfel")), ElementsAre("shared-id"));
  EXPECT_THAT(search(*first, "birne"), IsEmpty());
  EXPECT_THAT(documents_of(search(*second, "birne")), ElementsAre("shared-id"));
  EXPECT_THAT(search(*second, "apfel"), IsEmpty());
  // The port is part of the directory's name even when the origin leaves it out: https without a
  // port gives 443.
  EXPECT_TRUE(
      std::filesystem::exists(m_root / "servers" / "https_krt.example.org_443" / "index.sqlite"));
  EXPECT_TRUE(
      std::filesystem::exists(m_root / "servers" / "https_krt.example.org_8443" / "index.sqlite"));
  ASSERT_TRUE(first->remove_document("shared-id"));
  EXPECT_THAT(documents_of(search(*second, "birne")), ElementsAre("shared-id"));
}

TEST_F(SearchIndexTest, ARefreshIndexesWhatChangedInTheCacheOnly) {
  store("notes", "1", "Notizen.txt", "Erste Fassung der Notizen");
  store("notes", "2", "Notizen.txt", "Zweite Fassung der Notizen");
  store("scan", "1", "Scan.pdf", "%PDF not text");
  auto index = open_index();
  EXPECT_EQ(index->status(), IndexStatus::kIndexing);  // new: the cache may hold documents

  std::vector<std::string> asked;
  const auto source = [&](const StoredVersion& version) {
    asked.push_back(version.document_id + "/" + version.version_id);
    return file_text(version);
  };
  // Fields not named here keep their defaults, so the comparison also says that nothing was
  // removed or found unchanged.
  EXPECT_EQ(index->refresh(source), (RefreshCounts{.indexed = 3}));
  // The order is checked too: by document, then by version.
  EXPECT_THAT(asked, ElementsAre("notes/1", "notes/2", "scan/1"));
  EXPECT_EQ(index->status(), IndexStatus::kReady);
  EXPECT_THAT(documents_of(search(*index, "scan")), ElementsAre("scan"));
  const auto second = search(*index, "zweite");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].version_id, "2");

  asked.clear();
  EXPECT_EQ(index->refresh(source), (RefreshCounts{.unchanged = 3}));
  EXPECT_THAT(asked, IsEmpty());

  // A version gone, one new, one whose file changed.
  std::filesystem::remove_all(server_directory() / "documents" / "notes" / "1");
  store("report", "1", "Bericht.txt", "Ein neuer Bericht");
  const auto scan = server_directory() / "documents" / "scan" / "1" / "Scan.pdf";
  std::filesystem::remove(scan);
  store("scan", "1", "Scan.txt", "Jetzt mit erkanntem Text");
  // Traced: notes/1 is gone (removed), report/1 is new and scan/1 has another file under the same
  // ids (two indexed), and notes/2 is as before (unchanged).
  EXPECT_EQ(index->refresh(source), (RefreshCounts{.indexed = 2, .removed = 1, .unchanged = 1}));
  EXPECT_THAT(asked, UnorderedElementsAre("report/1", "scan/1"));
  EXPECT_THAT(search(*index, "erste"), IsEmpty());
  EXPECT_THAT(documents_of(search(*index, "erkanntem")), ElementsAre("scan"));
  EXPECT_THAT(documents_of(search(*index, "bericht")), ElementsAre("report"));

  // What add() indexed is indexed with its file: a refresh leaves it alone.
  store("letter", "1", "Brief.txt", "Ein Brief");
  ASSERT_TRUE(index->add("letter", "1", "Brief.txt", "Ein Brief"));
  asked.clear();
  // The four are notes/2, report/1, scan/1 and the letter. Had add() not recorded the letter's
  // file, the refresh would count it as indexed again.
  EXPECT_EQ(index->refresh(source), (RefreshCounts{.unchanged = 4}));
}

TEST_F(SearchIndexTest, AfterARefreshOfALongTextTheIndexAnswersAndTakesMore) {
  // A long document's words fill FTS5's table in memory and many cached pages, which the
  // refresh gives back once it has written them; the connection and its statements go on.
  std::string text;
  // Each page adds some 75 bytes, so 4,000,000 bytes make about fifty thousand pages. The
  // remainder runs through wort0 to wort4999 several times, which gives a large but limited
  // vocabulary.
  for (int page = 1; text.size() < 4'000'000; ++page) {
    text += "Seite " + std::to_string(page) + " Abschnitt wort" + std::to_string(page % 5000) +
            " mit Text über die Sitzung des Ausschusses.\f";
  }
  // The very last word of the text, so finding it shows that the text was indexed to its end.
  text += "Schlusswort";
  store("manual", "1", "Handbuch.txt", text);
  auto index = open_index();
  EXPECT_EQ(index->refresh(file_text), (RefreshCounts{.indexed = 1}));
  EXPECT_THAT(documents_of(search(*index, "schlusswort")), ElementsAre("manual"));
  EXPECT_THAT(documents_of(search(*index, "wort4999 ausschusses")), ElementsAre("manual"));

  store("minutes", "1", "Protokoll.txt", "Protokoll der Sitzung, Schlusswort des Vorsitzenden");
  // The same index object takes a second refresh, which shows that its connection still works
  // after the large write.
  EXPECT_EQ(index->refresh(file_text), (RefreshCounts{.indexed = 1, .unchanged = 1}));
  EXPECT_THAT(documents_of(search(*index, "vorsitzenden")), ElementsAre("minutes"));
  EXPECT_THAT(documents_of(search(*index, "schlusswort")),
              UnorderedElementsAre("manual", "minutes"));
  const auto hits = search(*index, "schlusswort", 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_THAT(matches(hits[0].excerpt), ElementsAre("Schlusswort"));
}

// A text of `bytes` or a little more of numbered words ("teil0 teil1 ..."), each word its own,
// so that a search for any one of them says whether the index kept that place of the text.
std::string numbered_words(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    // Each eleventh word ends a line: i = 10 gives "teil10." and a line break. The texts thus
    // contain more than one kind of separator.
    text += "teil" + std::to_string(i) + (i % 11 == 10 ? ".\n" : " ");
  }
  return text;
}

// A long text is written in several rows of the full-text table so that its words need not
// be gathered in memory at once; a search sees the document whole all the same.
TEST_F(SearchIndexTest, ALongTextIsFoundWhereverItsWordsAre) {
  auto index = open_index();
  const std::string text = "Anfang mit Kaution. " + numbered_words(3'000'000) +
                           " Mitte mit Grundsteuer. " + numbered_words(3'000'000) +
                           " Ende mit Hypothek und Kaution.";
  ASSERT_TRUE(index->add("long", "1", "Handbuch Vermietung.txt", text));
  ASSERT_TRUE(index->add("short", "1", "Notiz.txt", "Kaution und Hypothek"));
  {
    RawDatabase raw(search_index_path(server_directory()));
    // FTS5 keeps the stored columns in a table of this name, numbered from c0; the first one holds
    // the document's id. Counting there gives the rows the text was divided into.
    const auto parts = raw.rows("SELECT count(*) FROM fulltext_content WHERE c0 = 'long'");
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_GT(std::stoi(parts[0]), 4);
  }

  struct Case {
    const char* query;
    std::vector<std::string> documents;
  };
  const std::vector<Case> cases = {
      {"anfang hypothek", {"long"}},          // the first part and the last
      {"grundsteuer anfang ende", {"long"}},  // three parts
      {"vermietung grundsteuer", {"long"}},   // the name and a middle part
      {"handbuch hypo", {"long"}},            // the name and a beginning in the last part
      {"anfang grundst", {"long"}},           // a beginning in another part
      {"teil0 hypothek", {"long"}},
      {"kaution hypothek", {"short", "long"}},  // in one row first, each document once
      {"anfang notiz", {}},                     // two documents do not make one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Compared as a list, not a set: order and repeats count. A document listed once per matching
    // row would fail here.
    EXPECT_EQ(documents_of(search(*index, c.query)), c.documents);
  }

  // The excerpt comes from the part that holds the words, not from the text's beginning.
  const auto middle = search(*index, "grundsteuer");
  ASSERT_EQ(middle.size(), 1u);
  EXPECT_THAT(matches(middle[0].excerpt), ElementsAre("Grundsteuer"));
  EXPECT_TRUE(joined(middle[0].excerpt).starts_with("…")) << joined(middle[0].excerpt);
  EXPECT_TRUE(joined(middle[0].excerpt).ends_with("…")) << joined(middle[0].excerpt);
  const auto last = search(*index, "hypothek ende");
  ASSERT_EQ(last.size(), 1u);
  // The words are marked in the order of the text, not of the query. This excerpt reaches the end
  // of the document, so it closes without a "…".
  EXPECT_THAT(matches(last[0].excerpt), ElementsAre("Ende", "Hypothek"));
  EXPECT_TRUE(joined(last[0].excerpt).ends_with("Hypothek und Kaution."))
      << joined(last[0].excerpt);
  // A match of the name alone shows the text's beginning, whichever part ranks best.
  const auto by_name = search(*index, "vermietung");
  ASSERT_EQ(by_name.size(), 1u);
  EXPECT_TRUE(joined(by_name[0].excerpt).starts_with("Anfang mit Kaution."))
      << joined(by_name[0].excerpt);
  EXPECT_THAT(matches(by_name[0].excerpt), IsEmpty());
}

// Wherever the text is cut into rows, no word is cut: every word around each 64 KiB of the
// text (whatever size the rows have, a multiple of that) is found.
TEST_F(SearchIndexTest, NoWordIsCutWhereALongTextIsDivided) {
  auto index = open_index();
  const std::string text = numbered_words(2'200'000);
  ASSERT_TRUE(index->add("long", "1", "Lang.txt", text));
  std::size_t looked_at = 0;
  for (std::size_t at = 64 * 1024; at < text.size(); at += 64 * 1024) {
    // Goes back to the last space at least 40 bytes before the boundary, so that the first word
    // looked at is a whole one. The loop then goes on to 40 bytes past it, about eight words for
    // each place.
    const std::size_t from = text.rfind(' ', at - 40);
    for (std::size_t start = from + 1; start < at + 40;) {
      std::size_t end = start;
      while (end < text.size() && text[end] != ' ' && text[end] != '.' && text[end] != '\n') {
        ++end;
      }
      const std::string word = text.substr(start, end - start);
      SCOPED_TRACE(word);
      // The word whole (and then as a beginning, as the last word is): "teil12" must not
      // stand for "teil123".
      const auto whole = search(*index, word + " " + word, 5);
      ASSERT_EQ(whole.size(), 1u);
      EXPECT_THAT(matches(whole[0].excerpt), ::testing::Contains(word));
      ++looked_at;
      // At the end of the text this gives npos, the largest value, which also ends the loop.
      start = text.find_first_not_of(" .\n", end);
    }
  }
  // Makes sure the loops really looked at words. About 33 boundaries with some eight words each
  // come well above this number.
  EXPECT_GT(looked_at, 100u);
}

TEST_F(SearchIndexTest, ADocumentInManyRowsIsListedOnceAndLimitsCountDocuments) {
  auto index = open_index();
  for (const char* id : {"one", "two", "three"}) {
    ASSERT_TRUE(index->add(id, "1", std::string(id) + ".txt", numbered_words(1'500'000)));
  }
  ASSERT_TRUE(index->add("four", "1", "four.txt", "teil1, teil7 und teil8"));
  // "teil7" and beginnings of "teil" are in every row of the long texts.
  EXPECT_THAT(search(*index, "teil7"),
              UnorderedElementsAre(::testing::Field(&SearchHit::document_id, "one"),
                                   ::testing::Field(&SearchHit::document_id, "two"),
                                   ::testing::Field(&SearchHit::document_id, "three"),
                                   ::testing::Field(&SearchHit::document_id, "four")));
  // If the limit counted rows, several rows of one long text could use it up and fewer documents
  // would be returned.
  for (const std::size_t limit : {1u, 2u, 3u, 4u}) {
    const auto ids = documents_of(search(*index, "tei", limit));
    EXPECT_EQ(ids.size(), limit);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  }
  const auto ids = documents_of(search(*index, "teil1 tei", 20));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4u);
  EXPECT_EQ(ids.size(), 4u);
}

// With many long documents the words' rows are read once rather than document by document;
// the documents found across parts are the same, after the one that holds both in one part.
TEST_F(SearchIndexTest, ManyLongDocumentsAreJoinedAcrossTheirParts) {
  auto index = open_index();
  for (int i = 0; i < 24; ++i) {
    const std::string id = "long" + std::to_string(i);
    // Even numbers begin with "Alpha", odd ones with "Beta", and all of them end in "Omega". First
    // and last word are so far apart that they lie in different rows.
    const std::string words = i % 2 == 0 ? "Alpha " : "Beta ";
    ASSERT_TRUE(index->add(id, "1", id + ".txt", words + numbered_words(600'000) + " Omega"));
  }
  ASSERT_TRUE(index->add("near", "1", "Nah.txt", numbered_words(600'000) + " Alpha Omega"));
  const auto ids = documents_of(search(*index, "alpha omeg", 100));
  // The twelve even-numbered documents and "near". The last one has both words side by side at its
  // end and must come first.
  ASSERT_EQ(ids.size(), 13u);
  EXPECT_EQ(ids[0], "near");
  for (std::size_t i = 1; i < ids.size(); ++i) {
    // "long" has four letters, so the rest is the number: "long10" gives 10, which is even.
    EXPECT_TRUE(ids[i].starts_with("long") && std::stoi(ids[i].substr(4)) % 2 == 0) << ids[i];
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_THAT(documents_of(search(*index, "alpha omega", 5)), ::testing::SizeIs(5));
  EXPECT_THAT(search(*index, "alpha beta"), IsEmpty());
}

TEST_F(SearchIndexTest, ReplacingOrRemovingALongVersionLeavesNoRowBehind) {
  auto index = open_index();
  // Counts twice, in the stored content and through the full-text table, and expects the same
  // answer. Each call opens a connection of its own, so it sees what the index has committed.
  const auto rows_of = [&](const std::string& document) {
    RawDatabase raw(search_index_path(server_directory()));
    const auto content =
        raw.rows("SELECT count(*) FROM fulltext_content WHERE c0 = '" + document + "'");
    const auto indexed =
        raw.rows("SELECT count(*) FROM fulltext WHERE document = '" + document + "'");
    EXPECT_EQ(content, indexed);
    return content.empty() ? -1 : std::stoi(content[0]);
  };
  ASSERT_TRUE(index->add("long", "1", "Lang.txt", numbered_words(2'000'000) + " altwort"));
  ASSERT_TRUE(index->add("long", "2", "Lang.txt", numbered_words(2'000'000)));
  ASSERT_TRUE(index->add("other", "1", "Andere.txt", numbered_words(1'000'000)));
  // Kept for comparison: removing the other document must leave this number as it is.
  const int other_rows = rows_of("other");
  EXPECT_GT(other_rows, 1);
  EXPECT_GT(rows_of("long"), 2);

  // A long version replaced by a short text: one row is left, the old words are gone.
  ASSERT_TRUE(index->add("long", "1", "Lang.txt", "kurz und neu"));
  EXPECT_THAT(search(*index, "altwort"), IsEmpty());
  EXPECT_THAT(documents_of(search(*index, "neu")), ElementsAre("long"));
  ASSERT_TRUE(index->remove("long", "1"));
  EXPECT_THAT(search(*index, "neu"), IsEmpty());
  EXPECT_GT(rows_of("long"), 1);  // version 2 is still there
  ASSERT_TRUE(index->remove_document("long"));
  EXPECT_EQ(rows_of("long"), 0);
  EXPECT_EQ(rows_of("other"), other_rows);
  EXPECT_THAT(documents_of(search(*index, "teil5")), ElementsAre("other"));
  // Nothing of the rows' words is left in the index either.
  RawDatabase raw(search_index_path(server_directory()));
  // FTS5's own check, which compares the words in the index with the stored rows. It reports a
  // difference as an SQL error, and exec() turns that into a test failure.
  raw.exec("INSERT INTO fulltext(fulltext, rank) VALUES ('integrity-check', 1)");
}

TEST_F(SearchIndexTest, AStoppedRefreshLeavesTheIndexIndexingAndTheNextOneGoesOn) {
  for (int i = 0; i < 450; ++i) {
    store("doc" + std::to_string(i), "1", "Datei.txt", "Wort" + std::to_string(i));
  }
  std::stop_source stop;
  {
    auto index = open_index();
    int asked = 0;
    const auto counts = index->refresh(
        [&](const StoredVersion& version) {
          // The request comes while the 250th text is being fetched. That version is still
          // indexed, so the refresh stops after 250 and not 249.
          if (++asked == 250) {
            stop.request_stop();
          }
          return file_text(version);
        },
        stop.get_token());
    ASSERT_TRUE(counts.has_value());
    EXPECT_TRUE(counts->stopped);
    EXPECT_EQ(counts->indexed, 250u);
    EXPECT_EQ(index->status(), IndexStatus::kIndexing);
  }
  m_heard.clear();
  auto index = open_index();
  // The unfinished state is kept in the file: although 250 entries can already be searched, the
  // index does not call itself ready until a refresh has run to its end.
  EXPECT_EQ(index->status(), IndexStatus::kIndexing);
  EXPECT_THAT(heard(), ElementsAre(IndexStatus::kIndexing));
  EXPECT_EQ(index->rebuild_reason(), "");
  const auto counts = index->refresh(file_text);
  // Going on means that 200 of the 450 versions are still read and the 250 written before the stop
  // are left alone.
  EXPECT_EQ(counts, (RefreshCounts{.indexed = 200, .unchanged = 250}));
  EXPECT_EQ(index->status(), IndexStatus::kReady);
  EXPECT_THAT(documents_of(search(*index, "wort449")), ElementsAre("doc449"));
}

TEST_F(SearchIndexTest, SearchesGoOnWhileOtherThreadsWrite) {
  auto index = open_index();
  for (int i = 0; i < 100; ++i) {
    store("stored" + std::to_string(i), "1", "Akte.txt", "Akte mit dem Stichwort Zeuge");
    // These files yield no text through the callback, so their words can come just from the add()
    // calls below. Refresh and add() both reach these versions, in an order that changes from run
    // to run.
    store("added" + std::to_string(i), "1", "Notiz.pdf", "%PDF");
  }
  std::atomic<bool> writing = true;
  std::atomic<int> failures = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // The condition is tested after the search, so each reader searches at least once even if
      // the writing is already over.
      do {
        const auto hits = index->search("zeuge", 20);
        if (!hits || hits->size() > 20) {
          ++failures;
        }
      } while (writing);
    });
  }
  std::thread refresher([&] {
    if (!index->refresh(file_text)) {
      ++failures;
    }
  });
  for (int i = 0; i < 100; ++i) {
    if (!index->add("added" + std::to_string(i), "1", "Notiz.pdf",
                    "Zeuge Nummer " + std::to_string(i))) {
      ++failures;
    }
  }
  refresher.join();
  // Set after both writers are done, so the readers keep searching during the whole of the
  // writing.
  writing = false;
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(index->entry_count(), 200u);
  // Asks for more than the index gives out: the result is cut to kMaxSearchResults whatever limit
  // is passed.
  EXPECT_THAT(search(*index, "zeuge", 1000), ::testing::SizeIs(kMaxSearchResults));
}

// A process that fills an index is killed at random moments; the index it leaves is usable as
// it is, or made anew, and never holds half an entry.
TEST_F(SearchIndexTest, AKilledWriterLeavesAUsableIndex) {
  constexpr int kRounds = 12;
  constexpr int kDocuments = 600;
  for (int i = 0; i < kDocuments; ++i) {
    store("doc" + std::to_string(i), "1", "Text.txt",
          "Eintrag " + std::to_string(i) + " " + std::string(2000, 'w'));
  }
  const auto path = search_index_path(server_directory());
  // The seed is fixed, so the waiting times repeat from run to run. Where in its work the child is
  // killed still depends on the speed of the machine.
  std::mt19937 random(11);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Each round starts without an index, but with the same stored documents. The log and the
    // shared memory go with the file, since they belong to the database that is removed.
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so neither the destructors of its copied fixture nor
    // GoogleTest's reporting run a second time. Its exit code is not looked at.
    if (child == 0) {
      ::close(ready[0]);
      auto index = SearchIndex::open(server_directory());
      if (!index) {
        ::_exit(1);
      }
      bool told = false;
      const auto refreshed = (*index)->refresh([&](const StoredVersion& version) {
        // One byte tells the parent that the refresh has begun. The flag is set when the write
        // succeeds, so a failed write is tried again with the next version.
        if (!told) {
          told = ::write(ready[1], "x", 1) == 1;
        }
        return file_text(version);
      });
      ::_exit(refreshed ? 0 : 1);
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child asks for its first text. The parent has closed its own writing end, so
    // if the child ends early this returns 0 and the test fails instead of waiting for ever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // Somewhere in the writing of its batches.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150'000)(random)));
    ::kill(child, SIGKILL);
    // The child must be gone before the file is opened here, so that its locks are released. It
    // may have finished before the signal came, which is fine as well.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    {
      RawDatabase raw(path);
      EXPECT_EQ(raw.rows("PRAGMA quick_check"), std::vector<std::string>{"ok"});
      const auto entries = raw.rows("SELECT count(*) FROM entries");
      // These texts are short and take one row each, so equal counts mean that no entry was left
      // without its text or the other way round.
      const auto texts = raw.rows("SELECT count(*) FROM fulltext");
      EXPECT_EQ(entries, texts);
    }
    auto index = open_index();
    // The file is taken over as it is; being killed in the middle of writing is no reason to make
    // it anew.
    EXPECT_EQ(index->rebuild_reason(), "");
    const auto counts = index->refresh(file_text);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    // How the two counts divide depends on the moment of the kill, but together they must cover
    // the 600 stored versions.
    EXPECT_EQ(counts->indexed + counts->unchanged, static_cast<std::size_t>(kDocuments));
    EXPECT_EQ(index->status(), IndexStatus::kReady);
    EXPECT_THAT(documents_of(search(*index, "eintrag 599")), ElementsAre("doc599"));
  }
}

}  // namespace
}  // namespace krt::documents
