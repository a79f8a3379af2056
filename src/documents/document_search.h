#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "documents/search_index.h"
#include "shell/api/shell_api.h"

// Finding the documents of every server by their names and the words inside, offline: one
// search index per server (search_index.h), kept in line with the cache in the background.
namespace krt::documents {

class DocumentSearch {
 public:
  // A search of the servers below `servers_directory` (servers/<server>/documents, see
  // document_paths.h) whose texts come from `text`. A thread of its own, at the lowest
  // priority, opens each server's index and brings it in line with the cache for each server
  // `changed` names; `text` runs on that thread.
  static std::shared_ptr<DocumentSearch> start(std::filesystem::path servers_directory,
                                               TextSource text);
  ~DocumentSearch();
  DocumentSearch(const DocumentSearch&) = delete;
  DocumentSearch& operator=(const DocumentSearch&) = delete;

  // The cache of the server `origin` changed (a version stored or removed): its index follows.
  // An empty origin: every server's, as found below the servers directory then.
  void changed(std::string_view origin);

  // The server `origin` is being removed: its index is closed and no longer followed.
  void forget(std::string_view origin);

  struct Found {
    std::string server;  // the origin of the server whose document it is
    SearchHit hit;
  };
  struct Answer {
    std::vector<Found> results;
    bool indexing = false;  // an index is still being made: more may be found later
  };
  // The documents that hold every word of `query`, the best first within each server, the
  // server `first_server` first: at most `limit` together. A server whose index cannot be used
  // finds nothing.
  Answer search(std::string_view query, std::string_view first_server, std::size_t limit);

  explicit DocumentSearch(std::filesystem::path servers_directory, TextSource text);

 private:
  void run(std::stop_token stop);

  const std::filesystem::path m_servers;
  const TextSource m_text;
  std::mutex m_mutex;
  std::condition_variable_any m_wanted;
  std::set<std::string> m_pending;  // servers whose index is to follow the cache
  std::map<std::string, std::shared_ptr<SearchIndex>> m_indexes;
  std::set<std::string> m_indexing;   // servers whose index was made anew and is being filled
  std::set<std::string> m_forgotten;  // servers removed since; named again, they come back
  std::jthread m_thread;
};

// The answer of "search_documents": {"results": [{"server", "document", "version", "name":
// [{"text", "match"}], "excerpt": [{"text", "match"}]}], "indexing"}.
base::OrderedJson search_answer(const DocumentSearch::Answer& answer);

// The most results one search answers with.
inline constexpr std::size_t kSearchAnswerLimit = 20;

// "search_documents" {query}: the first kSearchAnswerLimit results, the chosen server's
// documents first. The program's own pages only, on the worker pool.
shell::CommandSpec search_documents_command(std::shared_ptr<DocumentSearch> search,
                                            std::function<std::string()> chosen_server);

}  // namespace krt::documents
