/*
 * Composes the paths of stored documents, passing on a failed cache directory lookup.
 */
#include "documents/document_paths.h"

#include "base/xdg_dirs.h"
#include "documents/file_names.h"

namespace krt::documents {

std::expected<std::filesystem::path, std::string> documents_dir() {
  auto cache = base::app_cache_dir();
  if (!cache) {
    return std::unexpected(std::move(cache.error()));
  }
  return *cache / "documents";
}

std::filesystem::path document_path(const std::filesystem::path& documents_directory,
                                    std::string_view document_id, std::string_view version_id,
                                    std::string_view file_name) {
  // With operator/ an absolute id would discard everything before it, and ".." would climb out;
  // the file name is reduced to one component here.
  return documents_directory / document_id / version_id / safe_file_name(file_name);
}

}  // namespace krt::documents
