#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/shell_api.h"

// The shelf: the documents of the cache, for the reader to open while the server is away.
// Only the program's own pages may ask for it, and they name a document by the ids the listing
// gave, never by a path.
namespace krt::documents {

struct RecentDocument {
  std::string document_id;
  std::string version_id;
  std::string file_name;  // the file's own name in the cache
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point opened;

  bool operator==(const RecentDocument&) const = default;
};

// The commands' answers besides the system's own.
inline constexpr std::string_view kNoSuchDocument = "no such document";

// One entry per document of the cache: its newest version (the one stored last), with the
// name, size and time it was last opened of its file; the most recently opened first. Only
// what the cache's layout allows is listed: an id directory holding version directories, each
// holding one read-only document file. Nothing is followed through a link, and files or
// directories anywhere else are left out. A cache that cannot be listed lists nothing.
std::vector<RecentDocument> list_recent_documents(const std::filesystem::path& documents_directory);

// The stored file of the version `version_id` of the document `document_id`, when it is (still)
// a listed one: ids that pass `is_valid_id`, real directories, a regular document file.
std::expected<std::filesystem::path, std::string> recent_document_file(
    const std::filesystem::path& documents_directory, std::string_view document_id,
    std::string_view version_id);

// Marks a stored file as opened now (its access time), which the listing shows as the time it
// was opened. Best effort: a file system without access times keeps the time it was stored.
void mark_opened(const std::filesystem::path& file);

// The listing as the program's pages get it: {"documents": [{"document", "version", "name",
// "size", "opened" (milliseconds since 1970)}, ...]}.
shell::Json recent_documents_answer(const std::vector<RecentDocument>& documents);

// "recent_documents" lists the cache; "open_recent_document" {document, version} opens one
// entry of it with the desktop's default application. Both run on the worker pool. `shell`
// must outlive the entries.
shell::CommandSpec recent_documents_command();
shell::CommandSpec open_recent_document_command(shell::Shell& shell);

}  // namespace krt::documents
