#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Remembers the user's chosen server in "server.json" of the configuration directory. The
// file exists only while a server other than the default one is chosen. Beside it,
// "servers.json" lists the servers the user has used: {"servers": [origin, ...]}, the most
// recently used first.
namespace krt::server {

// The most servers the list keeps, and the largest list file honoured.
inline constexpr std::size_t kUsedServersLimit = 20;
inline constexpr std::size_t kUsedServersFileLimit = 16 * 1024;

// The stored server origin; the default server origin when nothing usable is stored.
// Reads the file on every call and never fails.
std::string load_server_origin();

// Stores `origin`, which the caller has checked is not the default server origin.
std::expected<void, std::string> save_server_origin(std::string_view origin);

// Removes the stored choice; a missing file counts as removed.
std::expected<void, std::string> clear_server_origin();

// The stored list, read strictly: a missing, damaged or oversized file, one with more than
// kUsedServersLimit entries, a repeated entry, or an entry that is not a server origin in its
// normal form, gives an empty list. Never fails.
std::vector<std::string> load_used_servers();

// Stores `servers` (server origins, at most kUsedServersLimit), written atomically.
std::expected<void, std::string> save_used_servers(const std::vector<std::string>& servers);

}  // namespace krt::server
