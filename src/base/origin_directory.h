#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Each server keeps its own files (its documents, its web data) in a directory named after its
// origin. The name says which server it is, can be read back, and never leads elsewhere: it is
// one path component, made only from an http or https origin.
namespace krt::base {

// "<scheme>_<host>_<port>" with the port always written, e.g. "https_krt.example.org_443" for
// "https://krt.example.org" and "http_[::1]_8080" for "http://[::1]:8080". Nothing when
// `origin` is not an http or https origin with a host.
std::optional<std::string> origin_directory_name(std::string_view origin);

// The serialised origin a name of origin_directory_name stands for; nothing for any other name
// (one that origin_directory_name would not have written in exactly this way).
std::optional<std::string> origin_of_directory_name(std::string_view name);

// The three directories of one server's own files: "servers/<name>" in the program's
// configuration directory (its trusted certificate), data directory (its web session) and
// cache directory (its documents and its web cache).
struct ServerDirectories {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path cache;
};

// The directories of the server `origin`; the directory lookup's error, or "invalid server"
// for an origin origin_directory_name names nothing for. Nothing is created.
std::expected<ServerDirectories, std::string> server_directories(std::string_view origin);

// Removes the three directories of `origin` with everything in them, never following a
// symbolic link out of them (a link in them is removed, not what it points to). Best effort:
// what cannot be removed stays.
void remove_server_directories(std::string_view origin);

}  // namespace krt::base
