// Measures what the shelf costs the program's side: krt::documents::list_recent_documents of a
// document cache, recent_documents_answer of the list, and the answer's dump() (the text the
// bridge hands to the page). The first call is the one a fresh process makes; the calls after
// it, in the same process, are warm. Prints one JSON object: the entries listed, the bytes of
// the text, the first call's three steps and their total (seconds), the warm calls' totals,
// and the resident memory before the first call and at its peak (kilobytes).
//
// Usage: shelf_listing CACHE_DIRECTORY [WARM_CALLS [ANSWER_FILE]]
//   WARM_CALLS (default 5) calls follow the first one. ANSWER_FILE, when given, receives the
//   first call's text, for the page to be shown it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/recent_documents.h"

namespace {

using Clock = std::chrono::steady_clock;

// A "kB" line of /proc/self/status, such as VmRSS or VmHWM.
long status_kilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct Call {
  std::size_t entries = 0;
  std::string text;
  double list = 0;
  double answer = 0;
  double dump = 0;
  double total() const { return list + answer + dump; }
};

Call listing_call(const std::filesystem::path& cache) {
  Call call;
  const auto start = Clock::now();
  const auto documents = krt::documents::list_recent_documents(cache);
  const auto listed = Clock::now();
  const auto answer = krt::documents::recent_documents_answer(documents);
  const auto answered = Clock::now();
  call.text = answer.dump();
  const auto dumped = Clock::now();
  call.entries = documents.size();
  call.list = seconds_between(start, listed);
  call.answer = seconds_between(listed, answered);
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
  const Call first = listing_call(cache);
  const long peak = status_kilobytes("VmHWM");

  std::vector<double> warm;
  for (int i = 0; i < warm_calls; ++i) {
    const Call call = listing_call(cache);
    if (call.text != first.text) {
      std::fprintf(stderr, "a warm call listed something else than the first one\n");
      return 1;
    }
    warm.push_back(call.total());
  }
  if (argc == 4) {
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << first.text;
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
      "{\"entries\": %zu, \"bytes\": %zu, \"list\": %.6f, \"answer\": %.6f, \"dump\": %.6f, "
      "\"first\": %.6f, \"warm\": [%s], \"rss_before_kb\": %ld, \"peak_kb\": %ld}\n",
      first.entries, first.text.size(), first.list, first.answer, first.dump, first.total(),
      warm_list.c_str(), rss_before, peak);
  return 0;
}
