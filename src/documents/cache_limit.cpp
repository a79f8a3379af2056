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
#include "documents/file_names.h"
#include "documents/prune_documents.h"

namespace krt::documents {
namespace {

using base::DirectoryListing;
using base::open_listing;
using base::UniqueFd;

UniqueFd open_directory_in(int parent_fd, const char* name) {
  return UniqueFd(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// One stored version: where it is, its size and when its document was opened last.
struct MeasuredVersion {
  std::filesystem::path id_directory;
  std::string name;
  std::uint64_t size = 0;
  timespec opened{};
  bool kept = false;
};

bool opened_earlier(const MeasuredVersion& a, const MeasuredVersion& b) {
  return std::tie(a.opened.tv_sec, a.opened.tv_nsec, a.id_directory, a.name) <
         std::tie(b.opened.tv_sec, b.opened.tv_nsec, b.id_directory, b.name);
}

// The size of the regular files of a version directory, and the latest access among them.
void measure_version(int version_fd, MeasuredVersion& version) {
  DirectoryListing listing = open_listing(version_fd);
  if (!listing) {
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    struct stat info {};
    if (::fstatat(version_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    version.size += static_cast<std::uint64_t>(info.st_size);
    const timespec opened = std::max(info.st_atim, info.st_mtim, [](const auto& a, const auto& b) {
      return std::tie(a.tv_sec, a.tv_nsec) < std::tie(b.tv_sec, b.tv_nsec);
    });
    if (std::tie(opened.tv_sec, opened.tv_nsec) >
        std::tie(version.opened.tv_sec, version.opened.tv_nsec)) {
      version.opened = opened;
    }
  }
}

void list_versions(const std::filesystem::path& documents_directory,
                   std::vector<MeasuredVersion>& versions) {
  const UniqueFd documents(
      ::open(documents_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  DirectoryListing listing =
      documents.valid() ? open_listing(documents.get()) : DirectoryListing(nullptr, ::closedir);
  if (!listing) {
    return;
  }
  while (const dirent* id_entry = ::readdir(listing.get())) {
    if (!is_valid_id(id_entry->d_name)) {
      continue;
    }
    const UniqueFd id = open_directory_in(documents.get(), id_entry->d_name);
    if (!id.valid()) {
      continue;
    }
    const std::string kept = is_kept(id.get()) ? newest_version(id.get()) : std::string();
    DirectoryListing id_listing = open_listing(id.get());
    if (!id_listing) {
      continue;
    }
    while (const dirent* entry = ::readdir(id_listing.get())) {
      if (!is_valid_id(entry->d_name)) {
        continue;
      }
      const UniqueFd version_fd = open_directory_in(id.get(), entry->d_name);
      if (!version_fd.valid()) {
        continue;
      }
      MeasuredVersion version{.id_directory = documents_directory / id_entry->d_name,
                              .name = entry->d_name,
                              .size = 0,
                              .opened = {},
                              .kept = entry->d_name == kept};
      measure_version(version_fd.get(), version);
      versions.push_back(std::move(version));
    }
  }
}

}  // namespace

std::uint64_t default_cache_limit(const std::filesystem::path& cache_directory) {
  std::filesystem::path asked = cache_directory;
  struct statvfs facts {};
  while (::statvfs(asked.c_str(), &facts) != 0) {
    if (!asked.has_relative_path()) {
      return kDefaultCacheCeiling;
    }
    asked = asked.parent_path();
  }
  const std::uint64_t size = static_cast<std::uint64_t>(facts.f_blocks) * facts.f_frsize;
  return std::min(size / 10, kDefaultCacheCeiling);
}

CacheUsage keep_cache_within(const std::filesystem::path& servers_directory, std::uint64_t limit,
                             const std::filesystem::path& spare) {
  std::vector<MeasuredVersion> versions;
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
  for (const MeasuredVersion& version : versions) {
    usage.total += version.size;
    usage.kept += version.kept ? version.size : 0;
  }
  if (usage.total <= limit) {
    return usage;
  }
  std::sort(versions.begin(), versions.end(), opened_earlier);
  for (const MeasuredVersion& version : versions) {
    if (usage.total <= limit) {
      break;
    }
    if (version.kept || version.id_directory / version.name == spare) {
      continue;
    }
    const UniqueFd id(
        ::open(version.id_directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!id.valid() || ::fstatat(id.get(), version.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    remove_version(id.get(), version.name.c_str(), info);
    if (::fstatat(id.get(), version.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      usage.total -= version.size;
      usage.removed = true;
      // Fails, as intended, while the directory still holds versions (or the kept mark).
      ::rmdir(version.id_directory.c_str());
    }
  }
  return usage;
}

}  // namespace krt::documents
