// Measures what the shelf costs the program's side, in the order the program pays it:
//   - the reading, which runs once at start-up on a thread of its own (after pruning):
//     krt::documents::list_recent_documents of a document cache and DocumentShelf::of the
//     list, with the resident memory before it and at its peak;
//   - the command's answer from the read shelf: page(0, 50), recent_documents_answer of the
//     page and its dump() (the text the bridge hands to the page), first in this fresh process
//     and then warm, in the same process.
// Prints one JSON object: the entries read, the total the answer gives, the bytes of the
// first answer's text, the reading's two steps and the first answer's three steps (seconds),
// the warm answers' totals, and the resident memory before the reading, at its peak and after
// it (kilobytes).
//
// Usage: shelf_listing CACHE_DIRECTORY [WARM_CALLS [ANSWER_FILE]]
//   WARM_CALLS (default 5) answers follow the first one. ANSWER_FILE, when given, receives the
//   answer for the whole shelf, page(0, total), for the page driver to answer slices of.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "documents/document_shelf.h"
#include "process_status.h"

namespace {

using krt::bench::status_kilobytes;

using Clock = std::chrono::steady_clock;
using krt::documents::DocumentShelf;

// The entries the page asks for at a time.
constexpr std::size_t kPageEntries = 50;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct Answer {
  std::size_t entries = 0;
  std::size_t total = 0;
  std::string text;
  double page = 0;
  double answer = 0;
  double dump = 0;
  double seconds() const { return page + answer + dump; }
};

// What the "recent_documents" command does for {offset: 0, limit: 50}.
Answer first_page(DocumentShelf& shelf) {
  Answer call;
  const auto start = Clock::now();
  const DocumentShelf::Page page = shelf.page(0, kPageEntries);
  const auto paged = Clock::now();
  const auto answer = krt::documents::recent_documents_answer(page);
  const auto answered = Clock::now();
  call.text = answer.dump();
  const auto dumped = Clock::now();
  call.entries = page.documents.size();
  call.total = page.total;
  call.page = seconds_between(start, paged);
  call.answer = seconds_between(paged, answered);
  call.dump = seconds_between(answered, dumped);
  return call;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s CACHE_DIRECTORY [WARM_CALLS [ANSWER_FILE]]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path cache = argv[1];
  const int warm_calls = argc >= 3 ? std::atoi(argv[2]) : 5;

  const long rss_before = status_kilobytes("VmRSS");
  const auto start = Clock::now();
  auto documents = krt::documents::list_recent_documents(cache);
  const auto listed = Clock::now();
  const std::size_t read = documents.size();
  const std::shared_ptr<DocumentShelf> shelf = DocumentShelf::of(std::move(documents));
  const auto kept = Clock::now();
  const long peak = status_kilobytes("VmHWM");
  const long rss_after = status_kilobytes("VmRSS");

  const Answer first = first_page(*shelf);
  std::vector<double> warm;
  for (int i = 0; i < warm_calls; ++i) {
    const Answer call = first_page(*shelf);
    if (call.text != first.text) {
      std::fprintf(stderr, "a warm answer differs from the first one\n");
      return 1;
    }
    warm.push_back(call.seconds());
  }
  if (argc == 4) {
    const auto whole = krt::documents::recent_documents_answer(shelf->page(0, first.total));
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << whole.dump();
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      return 1;
    }
  }

  std::string warm_list;
  for (const double seconds : warm) {
    warm_list += (warm_list.empty() ? "" : ", ") + std::to_string(seconds);
  }
  std::printf(
      "{\"read\": %zu, \"list\": %.6f, \"keep\": %.6f, \"rss_before_kb\": %ld, "
      "\"peak_kb\": %ld, \"rss_after_kb\": %ld, \"entries\": %zu, \"total\": %zu, "
      "\"bytes\": %zu, \"page\": %.6f, \"answer\": %.6f, \"dump\": %.6f, \"first\": %.6f, "
      "\"warm\": [%s]}\n",
      read, seconds_between(start, listed), seconds_between(listed, kept), rss_before, peak,
      rss_after, first.entries, first.total, first.text.size(), first.page, first.answer,
      first.dump, first.seconds(), warm_list.c_str());
  return 0;
}
