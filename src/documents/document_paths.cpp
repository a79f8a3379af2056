/*
 * Builds the cache paths from an origin and ids, and moves a cache of the single-server layout
 * into the per-server one. documents_dir chains servers_cache_dir and server_documents_dir,
 * handing on their error texts, and document_path continues from such a directory down to one
 * file. The move takes its target from server_documents_dir too, so both agree on the layout.
 */
#include "documents/document_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "base/file_system.h"
#include "base/origin_directory.h"
#include "base/remove_tree.h"
#include "base/xdg_dirs.h"
#include "documents/file_names.h"

namespace krt::documents {
namespace {

constexpr std::string_view kServersName = "servers";
// Names the directory in both layouts, so a change here also changes where the old cache is looked
// for.
constexpr std::string_view kDocumentsName = "documents";

bool is_real_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool is_kept(int id_fd) {
  struct stat info {};
  return ::fstatat(id_fd, kKeptMarker, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

std::expected<std::filesystem::path, std::string> servers_cache_dir() {
  auto cache = base::app_cache_dir();
  if (!cache) {
    return std::unexpected(std::move(cache.error()));
  }
  return *cache / kServersName;
}

std::expected<std::filesystem::path, std::string> server_documents_dir(
    const std::filesystem::path& servers_directory, std::string_view origin) {
  const auto name = base::origin_directory_name(origin);
  if (!name) {
    return std::unexpected(std::string(kNoServerDirectory));
  }
  return servers_directory / *name / kDocumentsName;
}

std::expected<std::filesystem::path, std::string> documents_dir(std::string_view origin) {
  const auto servers = servers_cache_dir();
  if (!servers) {
    return std::unexpected(servers.error());
  }
  return server_documents_dir(*servers, origin);
}

std::filesystem::path document_path(const std::filesystem::path& documents_directory,
                                    std::string_view document_id, std::string_view version_id,
                                    std::string_view file_name) {
  // An absolute path to the right of "/" replaces everything before it, which is one reason why
  // the ids must be checked beforehand.
  return documents_directory / document_id / version_id / safe_file_name(file_name);
}

void adopt_documents_of_one_server_cache(const std::filesystem::path& cache_directory,
                                         std::string_view origin) {
  const std::filesystem::path old_documents = cache_directory / kDocumentsName;
  if (!is_real_directory(old_documents)) {
    return;
  }
  const auto documents = server_documents_dir(cache_directory / kServersName, origin);
  if (!documents) {
    return;
  }
  std::error_code error;
  // Only the parent is created: the rename below refuses an existing target, even an empty
  // directory.
  std::filesystem::create_directories(documents->parent_path(), error);
  if (error) {
    return;
  }
  if (::renameat2(AT_FDCWD, old_documents.c_str(), AT_FDCWD, documents->c_str(),
                  RENAME_NOREPLACE) == 0) {
    return;
  }
  // The server has a documents directory already: what it lacks moves in, and the rest goes.
  const base::UniqueFd from(
      ::open(old_documents.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const base::UniqueFd to(
      ::open(documents->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Also reached when the rename failed for another reason and the target does not exist; the old
  // documents then stay where they are.
  if (!from.valid() || !to.valid()) {
    return;
  }
  if (base::DirectoryListing listing = base::open_listing(from.get())) {
    while (const dirent* entry = ::readdir(listing.get())) {
      if (is_valid_id(entry->d_name)) {
        // Whole id directories move; versions are not merged. If both sides have document "a", the
        // old one with version 1 stays behind and goes with the tree below, even if the server's
        // holds only version 2.
        static_cast<void>(
            ::renameat2(from.get(), entry->d_name, to.get(), entry->d_name, RENAME_NOREPLACE));
      }
    }
  }
  const base::UniqueFd cache(::open(cache_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cache.valid()) {
    static_cast<void>(base::remove_tree(cache.get(), std::string(kDocumentsName).c_str()));
  }
}

}  // namespace krt::documents
