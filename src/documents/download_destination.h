#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Where files that the web view downloads are saved.
namespace krt::documents {

// Decides the destination of a download. The name is the last component of the engine's
// proposed destination (or of its suggested file name), or, when that has none, the last
// segment of the download URL's path as written there. It is made safe with `safe_file_name`;
// when something already exists under it in the download directory, " (1)", " (2)" and so on
// go before its extension, and the first free name is the destination. Downloads are never
// refused.
//
// Returns nothing when there is no download directory: the engine's proposal then stays as
// it is.
//
// A symbolic link counts as taken even when its target does not exist, so a download never
// writes through a link into some other place. A name whose state cannot be examined counts
// as free.
std::optional<std::filesystem::path> download_destination(
    const std::optional<std::filesystem::path>& download_directory, std::string_view url,
    std::string_view proposed_destination);

}  // namespace krt::documents
