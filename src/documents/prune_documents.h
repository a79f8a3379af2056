#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

// Removing old versions from the document cache. Every file there can be fetched from the
// server again, so nothing is asked and every failure is ignored.
namespace krt::documents {

// A version directory older than this (exactly this old does not count) is removed.
inline constexpr std::chrono::seconds kMaxVersionAge{604800};

// Removes every version directory below documents/<id>/ whose own modification time lies more
// than seven days before `now`, except the newest version of a document the reader keeps
// (kKeptMarker of document_paths.h), then every id directory left empty. Version directories with a
// modification time in the future stay. Entries directly in the documents directory that are
// not directories, and id entries that are symbolic links, are left alone: pruning never
// reaches outside the cache through a link.
void prune_documents(const std::filesystem::path& documents_directory,
                     std::chrono::system_clock::time_point now);

// The same with the current wall-clock time, taken once.
void prune_documents(const std::filesystem::path& documents_directory);

// The name of the newest version directory (by its modification time) of the id directory
// open as `id_fd`: the version a kept document keeps. Empty when there is none.
std::string newest_version(int id_fd);

// Removes the version entry `name` (whose lstat is `info`) of the id directory open as
// `id_fd`: a directory with its read-only files, or a link by itself; anything else stays.
void remove_version(int id_fd, const char* name, const struct stat& info);

}  // namespace krt::documents
