#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/cache_limit.h"
#include "documents/document_shelf.h"

// The shelf as the program last knew it, kept beside the servers' caches (kShelfListFileName
// in the cache's servers directory, see document_paths.h), so that a shelf asked for right at start
// is shown at once, while the walk of the cache that brings it up to date is still going on. It is
// a cache of the cache: missing, damaged or of another format, the shelf waits for the walk
// instead; and what it names is only shown, since opening an entry finds the file in the cache by
// its ids again.
namespace krt::documents {

inline constexpr std::string_view kShelfListFileName = "shelf.tsv";

// The most bytes the file may have: far more than a shelf of a hundred thousand documents.
inline constexpr std::size_t kMaxShelfListBytes = std::size_t{64} << 20;

struct ShelfList {
  std::vector<RecentDocument> documents;
  CacheUsage usage;

  bool operator==(const ShelfList&) const = default;
};

// The file's text:
//
//   krt-shelf 1
//   <usage total> <usage kept> <usage limit>
//   <server> TAB <document id> TAB <version id> TAB <size> TAB <opened> TAB <stored> TAB
//       <kept: 0 or 1> TAB <file name>        (one line a document; times in nanoseconds since
//                                              1970)
std::string shelf_list_text(const ShelfList& list);

// The list of a text shelf_list_text wrote; nothing for any other text, or when any line of it
// is not one shelf_list_text writes (an origin that names no server directory, an invalid id, a
// name that is not UTF-8 or holds a control character, a number out of range).
std::optional<ShelfList> parse_shelf_list(std::string_view text);

}  // namespace krt::documents
