#include "reader_settings/reader_settings.h"

#include <glib.h>

#include <mutex>

#include "base/file_io.h"
#include "base/json.h"
#include "base/xdg_dirs.h"
#include "reader_settings/last_page.h"
#include "shell/api/zoom_levels.h"

namespace krt::reader_settings {
namespace {

// Reads the member `name` of `document` as an object of values that `take` accepts.
template <typename Value, typename Take>
std::expected<void, std::string> read_table(const base::Json& document, std::string_view name,
                                            std::map<std::string, Value, std::less<>>& table,
                                            Take take) {
  const auto member = document.find(name);
  if (member == document.end()) {
    return {};
  }
  if (!member->is_object()) {
    return std::unexpected(std::string(name) + " is not an object");
  }
  for (const auto& [origin, value] : member->items()) {
    const std::optional<Value> taken = take(value);
    if (!taken) {
      return std::unexpected("the " + std::string(name) + " of " + origin + " is not valid");
    }
    table.emplace(origin, *taken);
  }
  return {};
}

}  // namespace

std::string write_reader_settings(const ReaderSettings& settings) {
  base::OrderedJson document = base::OrderedJson::object();
  document["zoom"] = base::OrderedJson::object();
  for (const auto& [origin, level] : settings.zoom) {
    document["zoom"][origin] = level;
  }
  document["notifications"] = base::OrderedJson::object();
  for (const auto& [origin, allowed] : settings.notifications) {
    document["notifications"][origin] = allowed;
  }
  document["last_page"] = base::OrderedJson::object();
  for (const auto& [origin, address] : settings.last_page) {
    document["last_page"][origin] = address;
  }
  if (settings.cache_limit_mib) {
    document["cache_limit_mib"] = *settings.cache_limit_mib;
  }
  return base::write_json_pretty(document);
}

std::expected<ReaderSettings, std::string> read_reader_settings(std::string_view text) {
  auto document = base::parse_json_document(text);
  if (!document) {
    return std::unexpected(document.error());
  }
  if (!document->is_object()) {
    return std::unexpected("the settings are not an object");
  }
  ReaderSettings settings;
  auto zoom = read_table(*document, "zoom", settings.zoom,
                         [](const base::Json& value) -> std::optional<double> {
                           if (!value.is_number() || !shell::is_zoom_level(value.get<double>())) {
                             return std::nullopt;
                           }
                           return value.get<double>();
                         });
  if (!zoom) {
    return std::unexpected(zoom.error());
  }
  auto notifications = read_table(*document, "notifications", settings.notifications,
                                  [](const base::Json& value) -> std::optional<bool> {
                                    if (!value.is_boolean()) {
                                      return std::nullopt;
                                    }
                                    return value.get<bool>();
                                  });
  if (!notifications) {
    return std::unexpected(notifications.error());
  }
  auto last_page = read_table(*document, "last_page", settings.last_page,
                              [](const base::Json& value) -> std::optional<std::string> {
                                if (!value.is_string()) {
                                  return std::nullopt;
                                }
                                return value.get<std::string>();
                              });
  if (!last_page) {
    return std::unexpected(last_page.error());
  }
  // An address longer than the program remembers now is merely not used: earlier versions
  // kept any length, and the rest of their file is good.
  std::erase_if(settings.last_page,
                [](const auto& entry) { return entry.second.size() > kMaxRememberedAddressBytes; });
  for (const auto& [origin, address] : settings.last_page) {
    if (address_to_remember(origin, address) != address) {
      return std::unexpected("the last_page of " + origin + " is not valid");
    }
  }
  if (const auto limit = document->find("cache_limit_mib"); limit != document->end()) {
    if (!limit->is_number_unsigned() || limit->get<std::uint64_t>() == 0 ||
        limit->get<std::uint64_t>() > kMaxCacheLimitMib) {
      return std::unexpected("the cache_limit_mib is not valid");
    }
    settings.cache_limit_mib = limit->get<std::uint64_t>();
  }
  return settings;
}

std::expected<std::filesystem::path, std::string> reader_settings_path() {
  auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return *directory / kReaderSettingsFileName;
}

ReaderSettings load_reader_settings() {
  const auto path = reader_settings_path();
  if (!path) {
    return {};
  }
  const auto text = base::read_file(*path, kMaxReaderSettingsBytes);
  if (!text) {
    return {};
  }
  auto settings = read_reader_settings(*text);
  return settings ? std::move(*settings) : ReaderSettings{};
}

std::expected<void, std::string> save_reader_settings(const ReaderSettings& settings) {
  const auto path = reader_settings_path();
  if (!path) {
    return std::unexpected(path.error());
  }
  if (auto created = base::create_directories(path->parent_path()); !created) {
    return created;
  }
  return base::write_file_atomically(*path, write_reader_settings(settings));
}

// The writes of the file, from the UI thread and from workers. Each write is of a snapshot of
// the settings with its version; they are made one at a time, and a snapshot no newer than the
// one written last is dropped, so the file never goes back to older settings.
class KeptReaderSettings::Writes {
 public:
  explicit Writes(Writer write) : m_write(std::move(write)) {}

  void write_if_newer(const ReaderSettings& settings, std::uint64_t version) {
    const std::lock_guard lock(m_mutex);
    if (version <= m_written) {
      return;
    }
    // A failed write leaves the file as it was; the settings still hold for this run, and the
    // next change tries again.
    static_cast<void>(m_write(settings));
    m_written = version;
  }

 private:
  const Writer m_write;
  std::mutex m_mutex;
  std::uint64_t m_written = 0;  // the version written last (or tried)
};

KeptReaderSettings::KeptReaderSettings(ReaderSettings settings, Writer write, Background background)
    : m_settings(std::move(settings)),
      m_writes(std::make_shared<Writes>(std::move(write))),
      m_background(std::move(background)) {
}

KeptReaderSettings::~KeptReaderSettings() = default;

void KeptReaderSettings::change(const std::function<void(ReaderSettings&)>& edit) {
  ReaderSettings edited = m_settings;
  edit(edited);
  if (edited == m_settings) {
    return;
  }
  m_settings = std::move(edited);
  ++m_version;
  if (!m_write_timer.pending()) {
    m_write_timer.start(std::chrono::milliseconds(kSettingsWriteDelayMs), [this] {
      // The worker holds what it needs, as the settings may change and this object go meanwhile.
      m_background([writes = m_writes, settings = m_settings, version = m_version] {
        writes->write_if_newer(settings, version);
      });
    });
  }
}

void KeptReaderSettings::write_now() {
  m_write_timer.stop();
  // Also what a worker was handed but has not written yet: the process may end before it does.
  m_writes->write_if_newer(m_settings, m_version);
}

}  // namespace krt::reader_settings
