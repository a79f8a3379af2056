#include "documents/prune_documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include "base/file_system.h"
#include "base/remove_tree.h"

#include "documents/document_paths.h"
#include "documents/file_names.h"

namespace krt::documents {
namespace {

using Clock = std::chrono::system_clock;
using base::DirectoryListing;
using base::is_dot_or_dot_dot;
using base::open_listing;
using base::UniqueFd;

Clock::time_point modification_time(const struct stat& info) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Stored documents are read-only; their write bits come back before the version goes so that
// whatever the removal meets, it is not refused for a missing write bit. Links are not
// followed: AT_SYMLINK_NOFOLLOW refuses to change through one.
void make_files_writable(int version_fd) {
  DirectoryListing listing = open_listing(version_fd);
  if (!listing) {
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    struct stat info {};
    if (::fstatat(version_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      // A file whose mode cannot change goes to the removal as it is.
      if (::fchmodat(version_fd, entry->d_name, (info.st_mode & 07777) | 0222,
                     AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
    }
  }
}

}  // namespace

void remove_version(int id_fd, const char* name, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) {
    ::unlinkat(id_fd, name, 0);
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    return;
  }
  if (UniqueFd version(::openat(id_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      version.valid()) {
    make_files_writable(version.get());
  }
  base::remove_tree(id_fd, name);
}

std::string newest_version(int id_fd) {
  DirectoryListing listing = open_listing(id_fd);
  std::string newest;
  Clock::time_point newest_time;
  if (!listing) {
    return newest;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    struct stat info {};
    if (!is_valid_id(entry->d_name) ||
        ::fstatat(id_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode)) {
      continue;
    }
    if (newest.empty() || modification_time(info) > newest_time) {
      newest = entry->d_name;
      newest_time = modification_time(info);
    }
  }
  return newest;
}

namespace {

void prune_id_directory(int id_fd, Clock::time_point now) {
  // A kept document keeps its newest version; older ones go by the rule like any other's.
  const std::string kept = is_kept(id_fd) ? newest_version(id_fd) : std::string();
  DirectoryListing listing = open_listing(id_fd);
  if (!listing) {
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (is_dot_or_dot_dot(entry->d_name) || entry->d_name == std::string_view(kKeptMarker) ||
        (!kept.empty() && entry->d_name == kept)) {
      continue;
    }
    struct stat info {};
    if (::fstatat(id_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    const Clock::time_point modified = modification_time(info);
    if (modified > now) {
      continue;
    }
    if (now - modified > kMaxVersionAge) {
      remove_version(id_fd, entry->d_name, info);
    }
  }
}

}  // namespace

void prune_documents(const std::filesystem::path& documents_directory, Clock::time_point now) {
  const UniqueFd documents(::open(documents_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!documents.valid()) {
    return;
  }
  DirectoryListing listing = open_listing(documents.get());
  if (!listing) {
    return;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    if (is_dot_or_dot_dot(entry->d_name)) {
      continue;
    }
    // Only real directories are id directories; a link there could lead pruning anywhere.
    const UniqueFd id(
        ::openat(documents.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!id.valid()) {
      continue;
    }
    prune_id_directory(id.get(), now);
    // Fails, as intended, while the directory still holds versions.
    ::unlinkat(documents.get(), entry->d_name, AT_REMOVEDIR);
  }
}

void prune_documents(const std::filesystem::path& documents_directory) {
  prune_documents(documents_directory, Clock::now());
}

}  // namespace krt::documents
