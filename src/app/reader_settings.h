#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The reader's own choices per server origin that the program keeps between runs: the zoom a
// server's pages are shown at and whether they may show desktop notifications.
namespace krt::app {

inline constexpr std::string_view kReaderSettingsFileName = "settings.json";

struct ReaderSettings {
  std::map<std::string, double, std::less<>> zoom;         // origin to zoom level
  std::map<std::string, bool, std::less<>> notifications;  // origin to allowed or not

  bool operator==(const ReaderSettings&) const = default;
};

// The file's form: {"zoom": {origin: level, ...}, "notifications": {origin: bool, ...}}, two
// spaces of indent.
std::string write_reader_settings(const ReaderSettings& settings);

// Reads the file's text strictly: an object whose "zoom" and "notifications" members, when
// present, are objects of numbers within 0.3 to 3 and of booleans. Anything else makes the
// whole text unusable; the error says why. Other members are ignored.
std::expected<ReaderSettings, std::string> read_reader_settings(std::string_view text);

// `settings.json` in the per-user configuration directory of the program.
std::expected<std::filesystem::path, std::string> reader_settings_path();

// The saved settings, or none when the file is missing, unreadable or damaged.
ReaderSettings load_reader_settings();

// Replaces the file, creating the configuration directory when it is missing.
std::expected<void, std::string> save_reader_settings(const ReaderSettings& settings);

}  // namespace krt::app
