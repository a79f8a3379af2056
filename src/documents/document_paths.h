#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Where stored documents live: each server's documents apart from every other server's, as
// servers/<server>/documents/<document id>/<version id>/<safe file name> in the program's
// per-user cache directory, <server> being the server origin's directory name
// (base/origin_directory.h). Ids are unique only per server: the same id and version of two
// servers are two files.
namespace krt::documents {

// A document the reader keeps on this computer has this empty file in its id directory, beside
// its version directories (a name no version can have). Its newest version is never pruned.
inline constexpr const char* kKeptMarker = ".kept";

// Whether the id directory open as `id_fd` holds the marker (a regular file, not a link).
bool is_kept(int id_fd);

// The error of a server origin that names no server directory.
inline constexpr std::string_view kNoServerDirectory = "invalid server";

// The program's cache directory followed by "servers", usually
// "~/.cache/app.krt.desktop/servers"; or the directory lookup's error text.
std::expected<std::filesystem::path, std::string> servers_cache_dir();

// `servers_directory`/<server>/documents for the server `origin`; kNoServerDirectory when the
// origin is not a server origin.
std::expected<std::filesystem::path, std::string> server_documents_dir(
    const std::filesystem::path& servers_directory, std::string_view origin);

// The same in the program's cache directory. Nothing is created here; `store_document`
// creates what is missing.
std::expected<std::filesystem::path, std::string> documents_dir(std::string_view origin);

// The path of one stored version. The ids must have passed `is_valid_id`; the file name is made
// safe here.
std::filesystem::path document_path(const std::filesystem::path& documents_directory,
                                    std::string_view document_id, std::string_view version_id,
                                    std::string_view file_name);

// Earlier versions of the program kept one cache for whichever server was chosen, in
// "documents" of the cache directory. Its documents are the chosen server's: this moves them
// into `origin`'s documents directory below `cache_directory`/servers (one rename when that
// does not exist yet; otherwise each document the server's directory does not have yet, the
// rest being removed). A cache without that directory, or with a link in its place, is left
// as it is. Best effort: whatever fails stays a cache of nobody's, never read again.
void adopt_documents_of_one_server_cache(const std::filesystem::path& cache_directory,
                                         std::string_view origin);

}  // namespace krt::documents
