// Measures the full-text index of a server's document cache (documents/search_index.h) on a
// large cache, in two modes, each run in a fresh process:
//
//   build SERVER_DIRECTORY GERMAN_WORDS ENGLISH_WORDS TEXT_BYTES SEED
//     Opens a new index in SERVER_DIRECTORY and fills it with one refresh of the documents
//     directory there (as after a rebuild), the text source making each version's text: German
//     (seven in ten documents) or English sentences of words drawn with a Zipf distribution from
//     the word lists (one word a line, the most frequent first), TEXT_BYTES in all, shared
//     among the versions by a log-normal distribution. Each text holds one word of its own,
//     "qx" and the document id without "-", somewhere in it. Prints the refresh's time, the
//     time of it spent making the texts, the texts' bytes, the index's bytes on disk and the
//     process's memory (kilobytes) before and at its peak.
//
//   search SERVER_DIRECTORY QUERIES_FILE
//     Opens the index (timed, with its check of the whole file), then runs every line
//     of QUERIES_FILE ("<kind>\t<query>") once with search(query, 20), timing each call, which
//     includes the excerpts. Then looks for the own word of 20 versions spread over the cache,
//     each of which must find exactly its version with the word marked. Prints the open time,
//     each query's kind, time and number of results, the results without a marked word, and
//     the own words not found as they should be.
//
// Both print one JSON object as their last line.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/document_shelf.h"
#include "documents/search_index.h"
#include "process_status.h"

namespace {

using krt::bench::status_kilobytes;

using Clock = std::chrono::steady_clock;
using krt::documents::SearchIndex;
using krt::documents::StoredVersion;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A small random generator whose sequence is the same on every system (splitmix64).
class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  std::size_t below(std::size_t n) {
    return static_cast<std::size_t>(unit() * static_cast<double>(n));
  }
  double normal() {
    const double u = std::max(unit(), 1e-300);
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * unit());
  }

 private:
  std::uint64_t m_state;
};

// Words drawn with a Zipf–Mandelbrot distribution over their rank, by Vose's alias method.
class Vocabulary {
 public:
  explicit Vocabulary(std::vector<std::string> words) : m_words(std::move(words)) {
    const std::size_t n = m_words.size();
    std::vector<double> weight(n);
    for (std::size_t rank = 0; rank < n; ++rank) {
      weight[rank] = 1.0 / std::pow(static_cast<double>(rank) + 2.7, 1.0);
    }
    const double total = std::accumulate(weight.begin(), weight.end(), 0.0);
    m_probability.resize(n);
    m_alias.resize(n);
    std::vector<std::size_t> small;
    std::vector<std::size_t> large;
    std::vector<double> scaled(n);
    for (std::size_t i = 0; i < n; ++i) {
      scaled[i] = weight[i] * static_cast<double>(n) / total;
      (scaled[i] < 1 ? small : large).push_back(i);
    }
    while (!small.empty() && !large.empty()) {
      const std::size_t s = small.back();
      small.pop_back();
      const std::size_t l = large.back();
      m_probability[s] = scaled[s];
      m_alias[s] = l;
      scaled[l] -= 1 - scaled[s];
      if (scaled[l] < 1) {
        large.pop_back();
        small.push_back(l);
      }
    }
    for (const std::size_t i : small) {
      m_probability[i] = 1;
    }
    for (const std::size_t i : large) {
      m_probability[i] = 1;
    }
  }

  const std::string& draw(Random& random) const {
    const std::size_t i = random.below(m_words.size());
    return m_words[random.unit() < m_probability[i] ? i : m_alias[i]];
  }

  bool empty() const { return m_words.empty(); }

 private:
  std::vector<std::string> m_words;
  std::vector<double> m_probability;
  std::vector<std::size_t> m_alias;
};

std::vector<std::string> read_lines(const char* path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string own_word(std::string_view document_id) {
  std::string word = "qx";
  for (const char c : document_id) {
    if (c != '-') {
      word += c;
    }
  }
  return word;
}

// Sentences of 4 to 22 words, paragraphs of 3 to 8 sentences, until `bytes` are reached; the
// document's own word once, at a random place.
std::string make_text(const Vocabulary& words, Random& random, std::size_t bytes,
                      std::string_view document_id) {
  std::string text;
  text.reserve(bytes + 256);
  const std::size_t own_at = random.below(bytes);
  bool own_written = false;
  while (text.size() < bytes) {
    const std::size_t sentences = 3 + random.below(6);
    for (std::size_t s = 0; s < sentences && text.size() < bytes; ++s) {
      const std::size_t count = 4 + random.below(19);
      for (std::size_t w = 0; w < count; ++w) {
        if (!own_written && text.size() >= own_at) {
          text += own_word(document_id);
          text += ' ';
          own_written = true;
        }
        const std::string& word = words.draw(random);
        const std::size_t start = text.size();
        text += word;
        if (w == 0 && text[start] >= 'a' && text[start] <= 'z') {
          text[start] = static_cast<char>(text[start] - 'a' + 'A');
        }
        if (w + 1 < count) {
          text += random.below(9) == 0 ? ", " : " ";
        }
      }
      text += ". ";
    }
    text += "\n\n";
  }
  if (!own_written) {
    text += own_word(document_id);
  }
  return text;
}

std::uintmax_t index_bytes(const std::filesystem::path& server_directory) {
  std::uintmax_t bytes = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(
        krt::documents::search_index_path(server_directory).string() + suffix, error);
    if (!error) {
      bytes += size;
    }
  }
  return bytes;
}

int build(const std::filesystem::path& server_directory, const char* german_words,
          const char* english_words, std::size_t text_bytes, std::uint64_t seed) {
  const Vocabulary german(read_lines(german_words));
  const Vocabulary english(read_lines(english_words));
  if (german.empty() || english.empty()) {
    std::fprintf(stderr, "no words in %s or %s\n", german_words, english_words);
    return 1;
  }
  const std::vector<StoredVersion> versions =
      krt::documents::list_stored_versions(server_directory / "documents");
  if (versions.empty()) {
    std::fprintf(stderr, "no stored versions in %s/documents\n", server_directory.c_str());
    return 1;
  }
  // Each version's share of the text, log-normal: many short texts, a few long ones.
  Random shares(seed);
  std::vector<double> share(versions.size());
  for (double& s : share) {
    s = std::exp(1.1 * shares.normal());
  }
  const double total_share = std::accumulate(share.begin(), share.end(), 0.0);
  std::vector<std::size_t> length(versions.size());
  for (std::size_t i = 0; i < versions.size(); ++i) {
    length[i] = std::max<std::size_t>(
        200, static_cast<std::size_t>(static_cast<double>(text_bytes) * share[i] / total_share));
  }

  const long rss_before = status_kilobytes("VmRSS");
  const auto opened_at = Clock::now();
  auto index = SearchIndex::open(server_directory);
  if (!index) {
    std::fprintf(stderr, "%s\n", index.error().c_str());
    return 1;
  }
  const double open_seconds = seconds_since(opened_at);
  double making = 0;
  std::size_t made_bytes = 0;
  std::size_t next = 0;
  const auto start = Clock::now();
  const auto counts = (*index)->refresh([&](const StoredVersion& version) {
    const auto begin = Clock::now();
    // The refresh asks in the listing's order, the order of `versions`.
    while (next < versions.size() && versions[next].file != version.file) {
      ++next;
    }
    const std::size_t i = next < versions.size() ? next : 0;
    Random random(seed * 1'000'003 + i);
    const Vocabulary& words = random.below(10) < 7 ? german : english;
    std::string text = make_text(words, random, length[i], version.document_id);
    made_bytes += text.size();
    making += seconds_since(begin);
    return std::optional(std::move(text));
  });
  const double refresh_seconds = seconds_since(start);
  if (!counts) {
    std::fprintf(stderr, "%s\n", counts.error().c_str());
    return 1;
  }
  const long peak = status_kilobytes("VmHWM");
  index->reset();
  std::printf(
      "{\"versions\": %zu, \"indexed\": %zu, \"text_bytes\": %zu, \"open\": %.6f, "
      "\"refresh\": %.6f, \"making\": %.6f, \"index_bytes\": %ju, \"rss_before_kb\": %ld, "
      "\"peak_kb\": %ld}\n",
      versions.size(), counts->indexed, made_bytes, open_seconds, refresh_seconds, making,
      index_bytes(server_directory), rss_before, peak);
  return counts->indexed == versions.size() ? 0 : 1;
}

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

bool has_match(const std::vector<krt::documents::ExcerptPiece>& pieces) {
  for (const auto& piece : pieces) {
    if (piece.match) {
      return true;
    }
  }
  return false;
}

int search(const std::filesystem::path& server_directory, const char* queries_file) {
  const auto opened_at = Clock::now();
  auto index = SearchIndex::open(server_directory);
  if (!index) {
    std::fprintf(stderr, "%s\n", index.error().c_str());
    return 1;
  }
  const double open_seconds = seconds_since(opened_at);
  std::string timings;
  std::size_t unmarked = 0;
  for (const std::string& line : read_lines(queries_file)) {
    const std::size_t tab = line.find('\t');
    const std::string kind = line.substr(0, tab);
    const std::string query = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    const auto start = Clock::now();
    const auto hits = (*index)->search(query, 20);
    const double took = seconds_since(start);
    if (!hits) {
      std::fprintf(stderr, "%s: %s\n", query.c_str(), hits.error().c_str());
      return 1;
    }
    for (const auto& hit : *hits) {
      if (!has_match(hit.name) && !has_match(hit.excerpt)) {
        ++unmarked;
      }
    }
    timings += (timings.empty() ? "" : ", ") + std::string("[") + json_string(kind) + ", " +
               json_string(query) + ", " + std::to_string(took) + ", " +
               std::to_string(hits->size()) + "]";
  }
  // Own words of versions spread over the cache.
  const auto versions = krt::documents::list_stored_versions(server_directory / "documents");
  std::size_t missed = 0;
  for (std::size_t i = 0; i < 20 && !versions.empty(); ++i) {
    const StoredVersion& version = versions[i * versions.size() / 20];
    const std::string word = own_word(version.document_id);
    const auto hits = (*index)->search(word, 20);
    if (!hits || hits->size() != 1 || (*hits)[0].document_id != version.document_id ||
        !has_match((*hits)[0].excerpt)) {
      ++missed;
    }
  }
  std::printf("{\"open\": %.6f, \"queries\": [%s], \"unmarked\": %zu, \"own_words_missed\": %zu}\n",
              open_seconds, timings.c_str(), unmarked, missed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "build" && argc == 7) {
    return build(argv[2], argv[3], argv[4], std::strtoull(argv[5], nullptr, 10),
                 std::strtoull(argv[6], nullptr, 10));
  }
  if (mode == "search" && argc == 4) {
    return search(argv[2], argv[3]);
  }
  std::fprintf(stderr,
               "usage: %s build SERVER_DIRECTORY GERMAN_WORDS ENGLISH_WORDS TEXT_BYTES SEED\n"
               "       %s search SERVER_DIRECTORY QUERIES_FILE\n",
               argv[0], argv[0]);
  return 2;
}
