#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Remembers the user's chosen server in "server.json" of the configuration directory. The
// file exists only while a server other than the default one is chosen.
namespace krt::server {

// The stored server origin; the default server origin when nothing usable is stored.
// Reads the file on every call and never fails.
std::string load_server_origin();

// Stores `origin`, which the caller has checked is not the default server origin.
std::expected<void, std::string> save_server_origin(std::string_view origin);

// Removes the stored choice; a missing file counts as removed.
std::expected<void, std::string> clear_server_origin();

}  // namespace krt::server
