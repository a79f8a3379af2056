#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "documents/store_document.h"

namespace krt::documents {

// A document on its way into the cache. Its bytes go into a file that has no final name yet
// (an unnamed file, or a temporary of this store alone); `commit` syncs it, takes away its
// write permissions and only then gives it its name. A writer destroyed without a successful
// commit leaves nothing behind.
class DocumentWriter {
 public:
  // Starts storing the document at `path` (see `store_document` for the rules). Nothing when
  // something exists at the path already: the document counts as stored and is not written.
  static std::expected<std::optional<DocumentWriter>, std::string> begin(
      const std::filesystem::path& path, StoreMethod method = StoreMethod::kAutomatic);

  DocumentWriter(DocumentWriter&& other) noexcept;
  DocumentWriter& operator=(DocumentWriter&&) = delete;
  DocumentWriter(const DocumentWriter&) = delete;
  DocumentWriter& operator=(const DocumentWriter&) = delete;
  ~DocumentWriter();

  // Appends bytes. Write-back to the device starts as the file grows, so the sync in `commit`
  // finds little left to do.
  std::expected<void, std::string> write(std::string_view bytes);

  // Syncs, write-protects and names the file. When another store named the path first, that
  // file stays and the commit succeeds all the same.
  std::expected<void, std::string> commit();

 private:
  DocumentWriter(base::UniqueFd directory, std::string name, base::UniqueFd file,
                 std::string temporary);

  std::expected<void, std::string> name_unnamed_file();
  std::expected<void, std::string> name_temporary();

  base::UniqueFd m_directory;
  std::string m_name;
  base::UniqueFd m_file;
  std::string m_temporary;  // the named temporary's name; empty while the file is unnamed
  off_t m_written = 0;
  off_t m_write_back_started = 0;
  bool m_committed = false;
};

}  // namespace krt::documents
