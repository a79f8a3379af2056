#pragma once

#include <cstdint>
#include <filesystem>

// The size limit of the document cache: every server's documents together. When a store takes
// the cache over it, the versions opened least recently go first; a kept document's newest
// version never goes for space.
namespace krt::documents {

// The largest default: 5 GiB.
inline constexpr std::uint64_t kDefaultCacheCeiling = std::uint64_t{5} << 30;

// A tenth of the file system holding `cache_directory`, or kDefaultCacheCeiling when that is
// less; kDefaultCacheCeiling when the file system cannot be asked (the directory may not exist
// yet: its nearest existing parent is asked).
std::uint64_t default_cache_limit(const std::filesystem::path& cache_directory);

// What the cache holds, in bytes of the stored files.
struct CacheUsage {
  std::uint64_t total = 0;
  std::uint64_t kept = 0;  // of it, the newest versions of kept documents
  std::uint64_t limit = 0;
  bool removed = false;  // versions were removed to stay within the limit

  bool operator==(const CacheUsage&) const = default;
};

// Measures every server's documents below `servers_directory` (servers/<server>/documents,
// see document_paths.h; each version by its document file, as list_stored_versions finds it)
// and, while they hold more than `limit`, removes the version opened least recently (by its
// document file's access time) that
// is not a kept document's newest version and not `spare` (a version directory, the one just
// stored). An id directory left without versions goes too. Nothing is followed through a link.
// When kept documents alone hold more than the limit, they all stay. Best effort: what cannot
// be removed is counted and the next one is tried.
CacheUsage keep_cache_within(const std::filesystem::path& servers_directory, std::uint64_t limit,
                             const std::filesystem::path& spare = {});

}  // namespace krt::documents
