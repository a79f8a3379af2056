/*
 * Converts the reader's choices per origin to JSON text and back, and keeps that text in one file.
 * Reading is all or nothing: the first entry that does not fit ends it with an error, which
 * read_reader_settings hands to its caller and load_reader_settings replaces with empty settings.
 */
#include "app/reader_settings.h"

#include "base/file_io.h"
#include "base/json.h"
#include "base/xdg_dirs.h"
#include "shell/zoom_levels.h"

namespace krt::app {
namespace {

// Reads the member `name` of `document` as an object of values that `take` accepts.
template <typename Value, typename Take>
std::expected<void, std::string> read_table(const base::Json& document, std::string_view name,
                                            std::map<std::string, Value, std::less<>>& table,
                                            Take take) {
  // A missing member is no error and leaves the table empty, so a file holding only "zoom" still
  // loads.
  const auto member = document.find(name);
  if (member == document.end()) {
    return {};
  }
  if (!member->is_object()) {
    return std::unexpected(std::string(name) + " is not an object");
  }
  for (const auto& [origin, value] : member->items()) {
    // `take` both checks and converts a value. With {"zoom": {"a": 1, "b": "2"}} the entry for b
    // yields nothing, so the whole read fails although a is already in the table.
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
  // Both members are created before their loops, so an empty map is written as an empty object and
  // not left out.
  document["zoom"] = base::OrderedJson::object();
  for (const auto& [origin, level] : settings.zoom) {
    document["zoom"][origin] = level;
  }
  document["notifications"] = base::OrderedJson::object();
  for (const auto& [origin, allowed] : settings.notifications) {
    document["notifications"][origin] = allowed;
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
  // Filled locally and returned only after both tables were read, so a caller never sees half of a
  // damaged file.
  ReaderSettings settings;
  auto zoom = read_table(*document, "zoom", settings.zoom,
                         [](const base::Json& value) -> std::optional<double> {
                           // The type is tested first, so the conversion runs on numbers only. A
                           // level of 1.5 is taken; 5 is a number too but lies outside the range
                           // and is refused.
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
  // Without a configuration directory there is no file to look for, and the settings start out
  // empty.
  if (!path) {
    return {};
  }
  const auto text = base::read_file(*path);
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
  // The directory has to exist before the file can be written into it; if it cannot be created,
  // that error is returned and no write is tried.
  if (auto created = base::create_directories(path->parent_path()); !created) {
    return created;
  }
  return base::write_file_atomically(*path, write_reader_settings(settings));
}

}  // namespace krt::app
