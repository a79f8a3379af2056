/*
 * Turns the table of window records into JSON and back, and loads and saves the file that holds
 * it. A single member table, kMembers, drives both directions, so they agree on names and types.
 * Loading goes from path to text to checked records and ends in an empty table at the first
 * failure, while saving reports its errors. A separate check tells whether a record's corners
 * still fall on a monitor. No state is kept between calls and no lock is taken, so callers guard a
 * shared table themselves, as RememberedWindows does.
 */
#include "window_state/window_state_file.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>

#include "base/file_io.h"
#include "base/json.h"
#include "base/xdg_dirs.h"

namespace krt::window_state {
namespace {

// Selects which of the three member pointers in a MemberLayout is used.
enum class MemberType { Unsigned32, Signed32, Boolean };

// The record's members in their written order, with where each lives in the struct.
struct MemberLayout {
  std::string_view name;
  MemberType type;
  // Exactly one of these pointers is set, the one that matches the type. Reading and writing go
  // through it without a null check, so a wrong pairing would be undefined behaviour.
  std::uint32_t WindowStateRecord::*unsigned_member = nullptr;
  std::int32_t WindowStateRecord::*signed_member = nullptr;
  bool WindowStateRecord::*boolean_member = nullptr;
};

// A field of the record that has no row here is neither saved nor restored. Each row is also
// required when reading, so adding one makes files written without it unreadable as a whole.
constexpr std::array<MemberLayout, 10> kMembers = {{
    {"width", MemberType::Unsigned32, &WindowStateRecord::width, nullptr, nullptr},
    {"height", MemberType::Unsigned32, &WindowStateRecord::height, nullptr, nullptr},
    {"x", MemberType::Signed32, nullptr, &WindowStateRecord::x, nullptr},
    {"y", MemberType::Signed32, nullptr, &WindowStateRecord::y, nullptr},
    {"prev_x", MemberType::Signed32, nullptr, &WindowStateRecord::prev_x, nullptr},
    {"prev_y", MemberType::Signed32, nullptr, &WindowStateRecord::prev_y, nullptr},
    {"maximized", MemberType::Boolean, nullptr, nullptr, &WindowStateRecord::maximized},
    {"visible", MemberType::Boolean, nullptr, nullptr, &WindowStateRecord::visible},
    {"decorated", MemberType::Boolean, nullptr, nullptr, &WindowStateRecord::decorated},
    {"fullscreen", MemberType::Boolean, nullptr, nullptr, &WindowStateRecord::fullscreen},
}};

// Only JSON integers count as numbers here: 1.0 or 1e3 are refused like any other mistyped
// value, so a hand-edited file is either taken exactly or not at all.
std::optional<std::uint32_t> as_unsigned32(const base::Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // The range is checked before the cast, which would wrap: 4294967295 is taken, while
    // 4294967296 would otherwise become 0.
    if (number <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(number);
    }
  } else if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
    return 0;  // "-0"
  }
  return std::nullopt;
}

std::optional<std::int32_t> as_signed32(const base::Json& value) {
  // Unsigned values are handled first because they count as integers too. Read as a signed 64-bit
  // number, 18446744073709551615 would turn into -1 and pass the range check below.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(number);
    }
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(number);
    }
  }
  return std::nullopt;
}

std::string_view type_text(MemberType type) {
  switch (type) {
    case MemberType::Unsigned32:
      return "an unsigned 32-bit integer";
    case MemberType::Signed32:
      return "a signed 32-bit integer";
    case MemberType::Boolean:
      return "a boolean";
  }
  return "";
}

// Fills a record row by row and stops at the first member that is absent or mistyped, so a partly
// filled record never gets out. Members that kMembers does not name are ignored.
std::expected<WindowStateRecord, std::string> read_record(const std::string& label,
                                                          const base::Json& value) {
  const std::string quoted = "\"" + label + "\"";
  if (!value.is_object()) {
    return std::unexpected("the record of " + quoted + " is not an object");
  }
  WindowStateRecord record;
  for (const MemberLayout& member : kMembers) {
    const auto found = value.find(member.name);
    if (found == value.end()) {
      return std::unexpected("the record of " + quoted + " lacks " + std::string(member.name));
    }
    // Stays false for a wrong type and for a number out of range alike. A width of -5 under the
    // label "main" gives: width of "main" is not an unsigned 32-bit integer.
    bool taken = false;
    switch (member.type) {
      case MemberType::Unsigned32:
        if (const auto number = as_unsigned32(*found)) {
          record.*member.unsigned_member = *number;
          taken = true;
        }
        break;
      case MemberType::Signed32:
        if (const auto number = as_signed32(*found)) {
          record.*member.signed_member = *number;
          taken = true;
        }
        break;
      case MemberType::Boolean:
        if (found->is_boolean()) {
          record.*member.boolean_member = found->get<bool>();
          taken = true;
        }
        break;
    }
    if (!taken) {
      return std::unexpected(std::string(member.name) + " of " + quoted + " is not " +
                             std::string(type_text(member.type)));
    }
  }
  return record;
}

}  // namespace

// RememberedWindows::place treats such a record as nothing saved and records the window's current
// state instead of placing it.
bool is_default_record(const WindowStateRecord& record) {
  return record == WindowStateRecord{};
}

std::string write_window_state(const WindowStateTable& table) {
  // The ordered JSON type keeps members as inserted, so they appear in the file in the order of
  // kMembers.
  base::OrderedJson root = base::OrderedJson::object();
  for (const auto& [label, record] : table) {
    base::OrderedJson written = base::OrderedJson::object();
    for (const MemberLayout& member : kMembers) {
      const std::string name(member.name);
      switch (member.type) {
        case MemberType::Unsigned32:
          written[name] = record.*member.unsigned_member;
          break;
        case MemberType::Signed32:
          written[name] = record.*member.signed_member;
          break;
        case MemberType::Boolean:
          written[name] = record.*member.boolean_member;
          break;
      }
    }
    root[label] = std::move(written);
  }
  return base::write_json_pretty(root);
}

std::expected<WindowStateTable, std::string> read_window_state(std::string_view text) {
  auto document = base::parse_json_document(text);
  if (!document) {
    return std::unexpected(document.error());
  }
  if (!document->is_object()) {
    return std::unexpected("the window state is not a JSON object");
  }
  WindowStateTable table;
  for (const auto& [label, value] : document->items()) {
    auto record = read_record(label, value);
    if (!record) {
      // One bad record fails the whole text, and the records already read are dropped with it.
      return std::unexpected(record.error());
    }
    table.emplace(label, *record);
  }
  return table;
}

std::expected<std::filesystem::path, std::string> window_state_path() {
  auto directory = base::app_config_dir();
  if (!directory) {
    return std::unexpected(directory.error());
  }
  return *directory / kWindowStateFileName;
}

// A missing config directory, an unreadable file and a malformed text all give the same empty
// table, and the reason is dropped. Callers that need the reason have to use read_window_state.
WindowStateTable load_window_state() {
  const auto path = window_state_path();
  if (!path) {
    return {};
  }
  const auto text = base::read_file(*path);
  if (!text) {
    return {};
  }
  auto table = read_window_state(*text);
  return table ? std::move(*table) : WindowStateTable{};
}

std::expected<void, std::string> save_window_state(const WindowStateTable& table) {
  const auto path = window_state_path();
  if (!path) {
    return std::unexpected(path.error());
  }
  // The directory may not exist before the first save, so it is made before the file is written.
  if (auto created = base::create_directories(path->parent_path()); !created) {
    return created;
  }
  return base::write_file_atomically(*path, write_window_state(table));
}

// Tests only the four corners, so a window that reaches past a monitor on all sides has none on
// it. Without monitors the result is false.
bool any_corner_on_monitor(const WindowStateRecord& record, std::span<const ScreenRect> monitors) {
  // Sums are taken in 64 bits because x 2147483647 plus width 4294967295 gives 6442450942, which
  // no 32-bit type holds.
  const std::int64_t left = record.x;
  const std::int64_t top = record.y;
  const std::int64_t right = left + std::int64_t{record.width};
  const std::int64_t bottom = top + std::int64_t{record.height};
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners = {{
      {left, top},
      {right, top},
      {left, bottom},
      {right, bottom},
  }};
  for (const ScreenRect& monitor : monitors) {
    for (const auto& [corner_x, corner_y] : corners) {
      // The far edges are exclusive: a monitor at x 0 with width 1920 holds corners from 0 to
      // 1919, and 1920 belongs to a neighbour that starts there.
      if (corner_x >= monitor.x && corner_x < monitor.x + monitor.width && corner_y >= monitor.y &&
          corner_y < monitor.y + monitor.height) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace krt::window_state
