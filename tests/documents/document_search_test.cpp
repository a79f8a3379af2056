/*
 * Checks search over the cached documents of several servers: a test writes files below a
 * temporary servers directory, starts DocumentSearch on it with file_text as the extractor, and
 * compares the answers. Indexing runs in the background, so a test first names a server as changed
 * and then polls through search_until until the answer has the awaited shape. The second test
 * sends a query through the command handler instead of calling the search directly.
 */
#include "documents/document_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/file_io.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace krt::documents {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;

// The documents' own bytes as their text, as the extractor gives it for plain text.
std::optional<std::string> file_text(const StoredVersion& version) {
  auto text = base::read_file(version.file);
  return text ? std::optional(std::move(*text)) : std::nullopt;
}

// Asks until `done` holds, for up to a minute: the index follows in the background.
template <typename Done>
DocumentSearch::Answer search_until(DocumentSearch& search, std::string_view query,
                                    std::string_view first, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The first query runs before the loop, so a condition that already holds costs no sleep. After
  // a timeout the last answer is returned as it is, and the caller's comparison fails instead of
  // the test hanging.
  DocumentSearch::Answer answer = search.search(query, first, kSearchAnswerLimit);
  while (!done(answer) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = search.search(query, first, kSearchAnswerLimit);
  }
  return answer;
}

// Keeps the order of the results, so one comparison covers both which documents were found and
// which server comes first.
std::vector<std::string> servers_of(const DocumentSearch::Answer& answer) {
  std::vector<std::string> servers;
  for (const auto& found : answer.results) {
    servers.push_back(found.server + " " + found.hit.document_id);
  }
  return servers;
}

TEST(DocumentSearch, FindsEveryServersDocumentsTheChosenFirstAndForgetsARemovedOne) {
  TempDir root;
  const auto servers = root / "servers";
  write_test_file(servers / "https_a.example_443/documents/minutes/1/Minutes.txt",
                  "The lighthouse keeper wrote about a storm.");
  write_test_file(servers / "http_127.0.0.1_8080/documents/diary/1/Diary.txt",
                  "A storm came in the night, the lighthouse held.");
  write_test_file(servers / "http_127.0.0.1_8080/documents/other/1/Other.txt", "Nothing here.");
  const auto search = DocumentSearch::start(servers, file_text);
  EXPECT_TRUE(search->search("lighthouse", "", kSearchAnswerLimit).results.empty());

  search->changed("");
  // Waiting for two results alone would not do: `indexing` must be false too, as the JSON check
  // below expects.
  const auto both = [](const DocumentSearch::Answer& answer) {
    return answer.results.size() == 2 && !answer.indexing;
  };
  // "sto" is just the start of "storm", so this query also needs the last word to match as a
  // prefix.
  auto answer = search_until(*search, "lighthouse sto", "http://127.0.0.1:8080", both);
  EXPECT_EQ(servers_of(answer),
            (std::vector<std::string>{"http://127.0.0.1:8080 diary", "https://a.example minutes"}));
  answer = search_until(*search, "lighthouse sto", "https://a.example", both);
  EXPECT_EQ(servers_of(answer),
            (std::vector<std::string>{"https://a.example minutes", "http://127.0.0.1:8080 diary"}));
  const auto json = search_answer(answer);
  EXPECT_EQ(json["results"][0]["server"], "https://a.example");
  EXPECT_EQ(json["results"][0]["name"],
            base::OrderedJson::parse(R"([{"text": "Minutes.txt", "match": false}])"));
  EXPECT_EQ(json["indexing"], false);

  // A document stored later is found once its server is named as changed.
  write_test_file(servers / "https_a.example_443/documents/log/1/Log.txt", "Storm warning.");
  search->changed("https://a.example");
  answer = search_until(*search, "warning", "",
                        [](const auto& found) { return found.results.size() == 1; });
  EXPECT_EQ(servers_of(answer), std::vector<std::string>{"https://a.example log"});

  // A removed server is found no more.
  search->forget("http://127.0.0.1:8080");
  // No polling here: the removal must show in the very next search.
  EXPECT_EQ(servers_of(search->search("lighthouse", "", kSearchAnswerLimit)),
            std::vector<std::string>{"https://a.example minutes"});
}

TEST(DocumentSearch, TheCommandAnswersThePagesQueryWithTheChosenServerFirst) {
  TempDir root;
  const auto search = DocumentSearch::start(root / "servers", file_text);
  const auto command = search_documents_command(search, [] { return std::string("x"); });
  EXPECT_EQ(command.name, "search_documents");
  EXPECT_EQ(command.string_args, std::vector<std::string>{"query"});
  EXPECT_EQ(command.callers, shell::Callers::OwnPages);
  shell::CommandCall call;
  // Quotes, OR, * and NEAR( are operators in full-text query languages. Typed by a reader they are
  // plain text, so the answer is an empty list and not a syntax error.
  call.args = {{"query", "\" OR name:* NEAR("}};
  EXPECT_EQ(command.handler(call),
            base::OrderedJson::parse(R"({"results": [], "indexing": false})"));
}

}  // namespace
}  // namespace krt::documents
