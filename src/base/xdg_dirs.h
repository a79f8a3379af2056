#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// Per-user directories by the XDG Base Directory rules. Every call reads the environment
// afresh; nothing is cached and nothing is created.
namespace krt::base {

// `HOME` when it is set and not empty, else the home directory of the user's database entry.
std::expected<std::filesystem::path, std::string> home_dir();

// The base directories: `XDG_CONFIG_HOME`, `XDG_CACHE_HOME` or `XDG_DATA_HOME` when set to an
// absolute path, otherwise ".config", ".cache" or ".local/share" in the home directory.
std::expected<std::filesystem::path, std::string> config_home();
std::expected<std::filesystem::path, std::string> cache_home();
std::expected<std::filesystem::path, std::string> data_home();

// The same base directories followed by the application identifier.
std::expected<std::filesystem::path, std::string> app_config_dir();
std::expected<std::filesystem::path, std::string> app_cache_dir();
std::expected<std::filesystem::path, std::string> app_data_dir();

// The user's download directory as `XDG_DOWNLOAD_DIR` in "user-dirs.dirs" of the configuration
// base names it, or nothing when it is not named there (or names the home directory itself,
// which is how that file marks a directory as switched off).
std::optional<std::filesystem::path> user_download_dir();

}  // namespace krt::base
