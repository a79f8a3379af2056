/*
 * Keeps one search index per server up to date on a background thread and answers queries from all
 * that are open. changed() puts origins into m_pending and wakes run(), which takes one at a time,
 * opens its index if needed and refreshes it; search() uses whatever indexes are there by then.
 * m_mutex guards the pending, indexing, forgotten and index collections, while opening, refreshing
 * and querying an index happen without it. forget() drops a server until changed() names it again.
 */
#include "documents/document_search.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/file_system.h"
#include "base/origin_directory.h"

namespace krt::documents {
namespace {

// The origins of the server directories below `servers_directory`.
std::vector<std::string> servers_in(const std::filesystem::path& servers_directory) {
  std::vector<std::string> origins;
  const base::UniqueFd servers(
      ::open(servers_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base::DirectoryListing listing = servers.valid()
                                           ? base::open_listing(servers.get())
                                           : base::DirectoryListing(nullptr, ::closedir)) {
    while (const dirent* entry = ::readdir(listing.get())) {
      if (auto origin = base::origin_of_directory_name(entry->d_name)) {
        origins.push_back(std::move(*origin));
      }
    }
  }
  return origins;
}

base::OrderedJson pieces_json(const std::vector<ExcerptPiece>& pieces) {
  base::OrderedJson list = base::OrderedJson::array();
  for (const ExcerptPiece& piece : pieces) {
    list.push_back({{"text", piece.text}, {"match", piece.match}});
  }
  return list;
}

}  // namespace

DocumentSearch::DocumentSearch(std::filesystem::path servers_directory, TextSource text)
    : m_servers(std::move(servers_directory)), m_text(std::move(text)) {
}

std::shared_ptr<DocumentSearch> DocumentSearch::start(std::filesystem::path servers_directory,
                                                      TextSource text) {
  auto search = std::make_shared<DocumentSearch>(std::move(servers_directory), std::move(text));
  // The thread gets a raw pointer: a shared_ptr of its own would keep the object alive, and the
  // destructor that stops the thread would never run.
  search->m_thread = std::jthread([raw = search.get()](std::stop_token stop) { raw->run(stop); });
  return search;
}

DocumentSearch::~DocumentSearch() {
  // This only requests the stop; the join comes when m_thread itself is destroyed, so the members
  // run() uses must be declared before it.
  m_thread.request_stop();
  m_wanted.notify_all();
}

void DocumentSearch::changed(std::string_view origin) {
  std::vector<std::string> origins;
  if (origin.empty()) {
    origins = servers_in(m_servers);
  } else {
    origins.emplace_back(origin);
  }
  {
    const std::scoped_lock lock(m_mutex);
    for (std::string& changed_origin : origins) {
      // Naming an origin undoes an earlier forget(). A scan of all servers does not, since a
      // forgotten server's directory may still be on disk.
      if (!origin.empty()) {
        m_forgotten.erase(changed_origin);
      } else if (m_forgotten.contains(changed_origin)) {
        continue;
      }
      m_pending.insert(std::move(changed_origin));
    }
  }
  m_wanted.notify_all();
}

void DocumentSearch::forget(std::string_view origin) {
  const std::scoped_lock lock(m_mutex);
  m_pending.erase(std::string(origin));
  m_indexing.erase(std::string(origin));
  m_indexes.erase(std::string(origin));
  // Tells run() to drop this server if it is just opening the index, when m_indexes has no entry
  // to erase yet.
  m_forgotten.emplace(origin);
}

void DocumentSearch::run(std::stop_token stop) {
  // The reader's window comes first: indexing waits for whatever else the machine does.
  static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19));
  while (!stop.stop_requested()) {
    std::string origin;
    std::shared_ptr<SearchIndex> index;
    {
      std::unique_lock lock(m_mutex);
      // False when a stop is requested with nothing pending. With an origin pending the round
      // still goes on, and refresh() gets the same token.
      if (!m_wanted.wait(lock, stop, [this] { return !m_pending.empty(); })) {
        return;
      }
      origin = *m_pending.begin();
      // Taken out before the refresh, so a change reported while that runs is queued again and not
      // lost.
      m_pending.erase(m_pending.begin());
      if (const auto found = m_indexes.find(origin); found != m_indexes.end()) {
        index = found->second;
      }
    }
    if (!index) {
      // Opened without the mutex held: opening tells its status, which takes the mutex.
      const auto name = base::origin_directory_name(origin);
      if (!name) {
        continue;
      }
      auto opened = SearchIndex::open(m_servers / *name, [this, origin](IndexStatus status) {
        const std::scoped_lock lock(m_mutex);
        if (status == IndexStatus::kIndexing) {
          m_indexing.insert(origin);
        } else {
          m_indexing.erase(origin);
        }
      });
      // The origin has already left m_pending, so it is tried again only after another changed().
      if (!opened) {
        continue;
      }
      index = std::shared_ptr<SearchIndex>(std::move(*opened));
      const std::scoped_lock lock(m_mutex);
      if (m_forgotten.contains(origin)) {
        // Removed while its index opened: nothing of it is kept.
        continue;
      }
      m_indexes.emplace(origin, index);
    }
    // Runs without the mutex, so search() need not wait for it; the local shared_ptr keeps the
    // index alive if forget() erases the entry meanwhile.
    static_cast<void>(index->refresh(m_text, stop));
  }
}

DocumentSearch::Answer DocumentSearch::search(std::string_view query, std::string_view first_server,
                                              std::size_t limit) {
  std::vector<std::pair<std::string, std::shared_ptr<SearchIndex>>> indexes;
  Answer answer;
  {
    const std::scoped_lock lock(m_mutex);
    for (const auto& [origin, index] : m_indexes) {
      indexes.emplace_back(origin, index);
    }
    answer.indexing = !m_indexing.empty() || !m_pending.empty();
  }
  // With servers a, b and c and c as the first, the order becomes c, a, b.
  std::stable_partition(indexes.begin(), indexes.end(),
                        [first_server](const auto& entry) { return entry.first == first_server; });
  for (const auto& [origin, index] : indexes) {
    if (answer.results.size() >= limit) {
      break;
    }
    // The check above keeps the subtraction from wrapping: with a limit of 20 and 15 hits from the
    // first server, the next is asked for 5.
    auto hits = index->search(query, limit - answer.results.size());
    if (!hits) {
      continue;
    }
    for (SearchHit& hit : *hits) {
      answer.results.push_back(Found{.server = origin, .hit = std::move(hit)});
    }
  }
  return answer;
}

base::OrderedJson search_answer(const DocumentSearch::Answer& answer) {
  base::OrderedJson results = base::OrderedJson::array();
  for (const auto& found : answer.results) {
    results.push_back({{"server", found.server},
                       {"document", found.hit.document_id},
                       {"version", found.hit.version_id},
                       {"name", pieces_json(found.hit.name)},
                       {"excerpt", pieces_json(found.hit.excerpt)}});
  }
  return base::OrderedJson{{"results", std::move(results)}, {"indexing", answer.indexing}};
}

shell::CommandSpec search_documents_command(std::shared_ptr<DocumentSearch> search,
                                            std::function<std::string()> chosen_server) {
  shell::CommandSpec spec;
  spec.name = "search_documents";
  spec.string_args = {"query"};
  spec.execution = shell::Execution::Worker;
  spec.handler = [search = std::move(search), chosen_server = std::move(chosen_server)](
                     const shell::CommandCall& call) -> shell::CommandResult {
    const std::string query = call.args["query"].get<std::string>();
    // The chosen server is asked for at each call, so a new choice takes effect with the next
    // search.
    return search_answer(search->search(query, chosen_server(), kSearchAnswerLimit));
  };
  return spec;
}

}  // namespace krt::documents
