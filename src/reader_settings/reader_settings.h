#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/ui_thread.h"

// The reader's own choices per server origin that the program keeps between runs: the zoom a
// server's pages are shown at, whether they may show desktop notifications, and the page the
// reader saw last.
namespace krt::reader_settings {

inline constexpr std::string_view kReaderSettingsFileName = "settings.json";

// The largest cache limit the file may set: 1 TiB.
inline constexpr std::uint64_t kMaxCacheLimitMib = std::uint64_t{1} << 20;

struct ReaderSettings {
  std::map<std::string, double, std::less<>> zoom;            // origin to zoom level
  std::map<std::string, bool, std::less<>> notifications;     // origin to allowed or not
  std::map<std::string, std::string, std::less<>> last_page;  // origin to address
  // The most the document cache may hold, in MiB; the program's default when not set.
  std::optional<std::uint64_t> cache_limit_mib;

  bool operator==(const ReaderSettings&) const = default;
};

// The file's form: {"zoom": {origin: level, ...}, "notifications": {origin: bool, ...},
// "last_page": {origin: address, ...}, "cache_limit_mib": whole number (only when set)}, two
// spaces of indent.
std::string write_reader_settings(const ReaderSettings& settings);

// Reads the file's text strictly: an object whose "zoom", "notifications" and "last_page"
// members, when present, are objects of numbers within 0.3 to 3, of booleans, and of web
// addresses of the origin they are kept for; "cache_limit_mib", when present, a whole number
// from 1 to kMaxCacheLimitMib. Anything else makes the whole text unusable; the
// error says why. Other members are ignored, and so are addresses longer than
// kMaxRememberedAddressBytes.
std::expected<ReaderSettings, std::string> read_reader_settings(std::string_view text);

// `settings.json` in the per-user configuration directory of the program.
std::expected<std::filesystem::path, std::string> reader_settings_path();

// The largest settings file read. The program writes far smaller ones; a larger file is not
// its own.
inline constexpr std::size_t kMaxReaderSettingsBytes = 1024 * 1024;

// The saved settings, or none when the file is missing, unreadable, damaged or larger than
// kMaxReaderSettingsBytes.
ReaderSettings load_reader_settings();

// Replaces the file, creating the configuration directory when it is missing.
std::expected<void, std::string> save_reader_settings(const ReaderSettings& settings);

// The settings of a running program, on the UI thread, which reads them from memory. Every
// change (a zoom step, an answer, the page shown, which changes often as a page steps through
// its history) reaches the file within kSettingsWriteDelayMs, in one write made on a worker
// thread, and an abrupt end loses no more than that: however often the settings change, that
// costs one write per delay at most, and the UI thread never waits for the disk. Writes never
// overlap, and none replaces the file with settings older than those written before it.
// `write_now` writes what is still waiting, at the end of the program, once a write under way
// on a worker is done.
inline constexpr unsigned kSettingsWriteDelayMs = 1000;

class KeptReaderSettings {
 public:
  // Replaces the file with the settings: save_reader_settings, other than in tests.
  using Writer = std::function<std::expected<void, std::string>(const ReaderSettings&)>;
  // Runs work on another thread than the UI thread: base::run_on_worker, other than in tests.
  using Background = std::function<void(std::function<void()>)>;

  explicit KeptReaderSettings(ReaderSettings settings, Writer write = save_reader_settings,
                              Background background = base::run_on_worker);
  KeptReaderSettings(const KeptReaderSettings&) = delete;
  KeptReaderSettings& operator=(const KeptReaderSettings&) = delete;
  ~KeptReaderSettings();

  const ReaderSettings& settings() const { return m_settings; }
  // Applies `edit`; when it changed the settings, the file follows within the delay.
  void change(const std::function<void(ReaderSettings&)>& edit);
  void write_now();
  // Whether a change waits for the delay to be written.
  bool write_pending() const { return m_write_timer.pending(); }

 private:
  class Writes;

  ReaderSettings m_settings;
  std::uint64_t m_version = 0;  // counts the changes; the settings as they are now
  std::shared_ptr<Writes> m_writes;
  Background m_background;
  base::UiTimer m_write_timer;  // the pending write
};

}  // namespace krt::reader_settings
