/*
 * Works in two passes: the first walks the server directories and collects the stored versions
 * with size, time of last opening and whether they must stay; the second deletes from the oldest
 * on until the sum fits the limit. Nothing is remembered between calls, so the disk is measured
 * afresh each time. The default limit is worked out separately and reaches the deletion only as an
 * argument.
 */
#include "documents/cache_limit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/file_system.h"
#include "base/origin_directory.h"
#include "documents/document_paths.h"
#include "documents/document_shelf.h"
#include "documents/prune_documents.h"

namespace krt::documents {
namespace {

using base::DirectoryListing;
using base::open_listing;
using base::UniqueFd;

UniqueFd open_directory_in(int parent_fd, const char* name) {
  return UniqueFd(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// One stored version, and whether it is the one its kept document keeps.
struct Candidate {
  StoredVersion version;
  bool kept = false;
};

// Equal times are ordered by path, so the order of removal does not depend on the order of the
// listing.
bool opened_earlier(const Candidate& a, const Candidate& b) {
  return std::tie(a.version.opened_ns, a.version.file) <
         std::tie(b.version.opened_ns, b.version.file);
}

// The versions of one server's documents directory, each kept document's newest marked.
void list_versions(const std::filesystem::path& documents_directory,
                   std::vector<Candidate>& candidates) {
  const UniqueFd documents(
      ::open(documents_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!documents.valid()) {
    return;
  }
  std::string document;  // the document whose kept version is known
  std::string kept;
  for (StoredVersion& version : list_stored_versions(documents_directory)) {
    // The marker is looked up only when the id changes, which saves reopening the id directory for
    // each version. An empty `kept` stands for no version to keep, also when the directory cannot
    // be opened.
    if (version.document_id != document) {
      document = version.document_id;
      const UniqueFd id = open_directory_in(documents.get(), document.c_str());
      kept = id.valid() && is_kept(id.get()) ? newest_version(id.get()) : std::string();
    }
    // Compared before the move below, which leaves the id in `version` unspecified.
    const bool is_kept_version = version.version_id == kept;
    candidates.push_back(Candidate{.version = std::move(version), .kept = is_kept_version});
  }
}

}  // namespace

std::uint64_t default_cache_limit(const std::filesystem::path& cache_directory) {
  std::filesystem::path asked = cache_directory;
  struct statvfs facts {};
  while (::statvfs(asked.c_str(), &facts) != 0) {
    // At "/" or an empty path there is no parent left to ask; without this check the loop could go
    // on forever.
    if (!asked.has_relative_path()) {
      return kDefaultCacheCeiling;
    }
    asked = asked.parent_path();
  }
  // f_blocks counts units of f_frsize and covers the whole file system, not its free space. 20 GiB
  // gives a limit of 2 GiB; 100 GiB would give 10 and is cut to 5.
  const std::uint64_t size = static_cast<std::uint64_t>(facts.f_blocks) * facts.f_frsize;
  return std::min(size / 10, kDefaultCacheCeiling);
}

CacheUsage keep_cache_within(const std::filesystem::path& servers_directory, std::uint64_t limit,
                             const std::filesystem::path& spare) {
  std::vector<Candidate> versions;
  const UniqueFd servers(::open(servers_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (DirectoryListing listing =
          servers.valid() ? open_listing(servers.get()) : DirectoryListing(nullptr, ::closedir)) {
    while (const dirent* entry = ::readdir(listing.get())) {
      if (base::origin_of_directory_name(entry->d_name) &&
          open_directory_in(servers.get(), entry->d_name).valid()) {
        list_versions(servers_directory / entry->d_name / "documents", versions);
      }
    }
  }
  CacheUsage usage{.total = 0, .kept = 0, .limit = limit, .removed = false};
  for (const Candidate& candidate : versions) {
    usage.total += candidate.version.size;
    usage.kept += candidate.kept ? candidate.version.size : 0;
  }
  if (usage.total <= limit) {
    return usage;
  }
  std::sort(versions.begin(), versions.end(), opened_earlier);
  for (const Candidate& candidate : versions) {
    if (usage.total <= limit) {
      break;
    }
    const std::filesystem::path version_directory = candidate.version.file.parent_path();
    // Paths are compared as text, so `spare` has to be spelled from the same `servers_directory`.
    if (candidate.kept || version_directory == spare) {
      continue;
    }
    const std::filesystem::path id_directory = version_directory.parent_path();
    const std::string& name = candidate.version.version_id;
    const UniqueFd id(
        ::open(id_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!id.valid() || ::fstatat(id.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    remove_version(id.get(), name.c_str(), info);
    // Success is judged by the name being gone. With a limit of 100 and versions of 60, 50 and 40,
    // oldest first, removing the 60 leaves 90 and the loop stops.
    if (::fstatat(id.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      usage.total -= candidate.version.size;
      usage.removed = true;
      // Fails, as intended, while the directory still holds versions (or the kept mark).
      ::rmdir(id_directory.c_str());
    }
  }
  return usage;
}

}  // namespace krt::documents
