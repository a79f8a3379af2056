#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Writing documents into the cache, once per path.
namespace krt::documents {

// Temporary files of unfinished stores start with this prefix (see `store_document`).
inline constexpr std::string_view kTemporaryPrefix = ".partial-";

// How a store puts the finished file under its name. kAutomatic uses an unnamed file where the
// file system supports one and kNamedTemporary otherwise; kNamedTemporary always takes the
// second way (it exists so both ways can be exercised on any file system).
enum class StoreMethod { kAutomatic, kNamedTemporary };

// Stores `bytes` at `path`, which lies in the layout documents/<id>/<version>/<name>:
// - If anything exists at the path already (a file, a directory, a symbolic link), nothing is
//   written and the store succeeds. A stored version is never replaced, and of two stores of
//   the same path running at the same time exactly one puts its file there, whole.
// - Missing directories are created with mode 0777 reduced by the umask. Above the id
//   directory symbolic links are followed like anywhere else (the cache may well live behind
//   one); the id and version directories and the name itself are never followed through a
//   symbolic link.
// - The file gets mode 0666 reduced by the umask and then loses every write permission bit. It
//   appears under its name only once it is complete and synced to the storage device; a crash
//   at any moment leaves either no file or the whole file.
// Failures are the operating system's message ("Permission denied (os error 13)"), or
// "failed to write whole buffer" when the device accepts no more bytes.
std::expected<void, std::string> store_document(const std::filesystem::path& path,
                                                std::string_view bytes,
                                                StoreMethod method = StoreMethod::kAutomatic);

}  // namespace krt::documents
