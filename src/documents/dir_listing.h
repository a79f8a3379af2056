#pragma once

#include <dirent.h>

#include <memory>
#include <string_view>

// Listing directories that are already open. Internal to the documents library.
namespace krt::documents::detail {

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

// Lists the directory open as `directory_fd` through a descriptor of the listing's own, so
// `directory_fd` stays usable for the *at calls on the entries. Empty when it cannot be listed.
DirHandle open_listing(int directory_fd);

inline bool is_dot_or_dot_dot(std::string_view name) {
  return name == "." || name == "..";
}

}  // namespace krt::documents::detail
