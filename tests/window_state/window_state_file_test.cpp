/*
 * Checks how window records become JSON text and come back, which texts are refused, and how the
 * table is kept on disk. The first tests work on strings alone: hand-built JSON goes into
 * read_window_state, and the result is either a table or an exact error text. Two tests cover
 * questions about a single record, whether it is still the default and whether one of its corners
 * lies on a monitor. The fixture at the end points HOME at a temporary directory, so that saving
 * and loading go through real files without touching the user's own configuration.
 */
#include "window_state/window_state_file.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/file_io.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::window_state {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using krt::testing::write_test_file;

// The numbers all differ and one is negative, so two members swapped in writing or reading would
// show up in a comparison. Three of the four modes differ from a default record as well.
WindowStateRecord sample_record() {
  WindowStateRecord record;
  record.width = 1280;
  record.height = 840;
  record.x = 10;
  record.y = -20;
  record.prev_x = 3;
  record.prev_y = 4;
  record.maximized = true;
  record.visible = true;
  record.decorated = false;
  record.fullscreen = false;
  return record;
}

// Builds a record text with every member as given; `omit` drops one of them.
std::string record_text(std::string_view width, std::string_view x, std::string_view maximized,
                        std::string_view omit = "") {
  // Values are pasted in as raw JSON, which lets a caller pass a wrong type: "\"800\"" becomes a
  // string and "null" a null. The default `omit` is empty and matches no name, so nothing is
  // dropped.
  const std::pair<std::string_view, std::string_view> members[] = {
      {"width", width},
      {"height", "600"},
      {"x", x},
      {"y", "5"},
      {"prev_x", "6"},
      {"prev_y", "7"},
      {"maximized", maximized},
      {"visible", "true"},
      {"decorated", "true"},
      {"fullscreen", "false"},
  };
  std::string text = "{";
  for (const auto& [name, value] : members) {
    if (name == omit) {
      continue;
    }
    // The comma depends on what has been written, not on the loop position. With "width" omitted
    // the text is still just "{" when "height" comes, so no stray comma follows the brace.
    if (text.size() > 1) {
      text += ",";
    }
    text += "\"" + std::string(name) + "\":" + std::string(value);
  }
  return text + "}";
}

std::string file_with_main(std::string_view record) {
  return "{\"main\":" + std::string(record) + "}";
}

TEST(WindowStateFile, WritesTwoSpacePrettyJsonInTheRecordOrderWithoutFinalLineBreak) {
  const WindowStateTable table = {{"main", sample_record()}};
  // The whole text is compared, so a change of member order, indentation or the missing final line
  // break fails here, even though the result would still be read back as the same table.
  EXPECT_EQ(write_window_state(table),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1280,\n"
            "    \"height\": 840,\n"
            "    \"x\": 10,\n"
            "    \"y\": -20,\n"
            "    \"prev_x\": 3,\n"
            "    \"prev_y\": 4,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

TEST(WindowStateFile, AnEmptyTableIsAnEmptyObject) {
  EXPECT_EQ(write_window_state({}), "{}");
  const auto read = read_window_state("{}");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(read->empty());
}

TEST(WindowStateFile, WrittenTablesReadBackUnchangedAtTheLimitsOfEachMember) {
  // Each number sits at one end of its type's range, with the signed ones split between minimum
  // and maximum, and each mode is the opposite of the one in sample_record or repeats its default.
  // A reader that goes through a narrower type would lose these values.
  WindowStateRecord largest;
  largest.width = std::numeric_limits<std::uint32_t>::max();
  largest.height = std::numeric_limits<std::uint32_t>::max();
  largest.x = std::numeric_limits<std::int32_t>::max();
  largest.y = std::numeric_limits<std::int32_t>::min();
  largest.prev_x = std::numeric_limits<std::int32_t>::min();
  largest.prev_y = std::numeric_limits<std::int32_t>::max();
  largest.maximized = false;
  largest.visible = false;
  largest.decorated = true;
  largest.fullscreen = true;
  // The empty table, a record left at its defaults and a label with a space and non-ASCII letters
  // must all survive the round trip; a default record is written like the others, not skipped.
  const WindowStateTable tables[] = {
      {},
      {{"main", sample_record()}},
      {{"main", WindowStateRecord{}}, {"other", largest}, {"ünïcode label", sample_record()}},
  };
  for (const WindowStateTable& table : tables) {
    const std::string written = write_window_state(table);
    const auto read = read_window_state(written);
    ASSERT_TRUE(read.has_value()) << read.error() << "\n" << written;
    EXPECT_EQ(*read, table) << written;
  }
}

TEST(WindowStateFile, AcceptsEveryMemberInRangeAndIgnoresOtherMembers) {
  // The accepted ranges include both ends: 0 to 4294967295 for width, -2147483648 to 2147483647
  // for x. The lowest value is spelled -2147483647 - 1 because 2147483648 does not fit a 32-bit
  // int. In the last case substr(1) removes the record's opening brace, so the unknown member
  // "extra", itself nested, stands in front of the known ones in the same object.
  struct {
    std::string text;
    std::uint32_t width;
    std::int32_t x;
    bool maximized;
  } cases[] = {
      {file_with_main(record_text("0", "0", "false")), 0, 0, false},
      {file_with_main(record_text("4294967295", "2147483647", "true")), 4294967295u, 2147483647,
       true},
      {file_with_main(record_text("800", "-2147483648", "false")), 800, -2147483647 - 1, false},
      {file_with_main("{\"extra\":[1,{\"a\":null}]," + record_text("900", "12", "true").substr(1)),
       900, 12, true},
  };
  for (const auto& c : cases) {
    const auto read = read_window_state(c.text);
    ASSERT_TRUE(read.has_value()) << read.error() << "\n" << c.text;
    ASSERT_TRUE(read->contains("main")) << c.text;
    const WindowStateRecord& record = read->at("main");
    EXPECT_EQ(record.width, c.width) << c.text;
    EXPECT_EQ(record.height, 600u) << c.text;
    EXPECT_EQ(record.x, c.x) << c.text;
    EXPECT_EQ(record.y, 5) << c.text;
    EXPECT_EQ(record.prev_x, 6) << c.text;
    EXPECT_EQ(record.prev_y, 7) << c.text;
    EXPECT_EQ(record.maximized, c.maximized) << c.text;
    EXPECT_TRUE(record.visible) << c.text;
    EXPECT_TRUE(record.decorated) << c.text;
    EXPECT_FALSE(record.fullscreen) << c.text;
  }
}

TEST(WindowStateFile, RefusesTheWholeFileForAnyMissingOrMistypedMember) {
  // One bad record refuses the file even when "main" is complete, and the error names the label
  // and member at fault. For the empty record of "other" that is width, the first in record order.
  // Numbers are judged by their JSON form: 800.0 and 8e2 are refused although their value is
  // whole. A null member counts as mistyped, not as missing. A second document after the first
  // makes the text no JSON document, and the byte 0xFF, which cannot occur in UTF-8, has an error
  // of its own.
  struct {
    std::string text;
    std::string error;
  } cases[] = {
      {file_with_main(record_text("800", "1", "false", "prev_y")),
       "the record of \"main\" lacks prev_y"},
      {file_with_main(record_text("800", "1", "false", "width")),
       "the record of \"main\" lacks width"},
      {file_with_main(record_text("800", "1", "false", "fullscreen")),
       "the record of \"main\" lacks fullscreen"},
      {file_with_main(record_text("-1", "1", "false")),
       "width of \"main\" is not an unsigned 32-bit integer"},
      {file_with_main(record_text("4294967296", "1", "false")),
       "width of \"main\" is not an unsigned 32-bit integer"},
      {file_with_main(record_text("800.0", "1", "false")),
       "width of \"main\" is not an unsigned 32-bit integer"},
      {file_with_main(record_text("8e2", "1", "false")),
       "width of \"main\" is not an unsigned 32-bit integer"},
      {file_with_main(record_text("\"800\"", "1", "false")),
       "width of \"main\" is not an unsigned 32-bit integer"},
      {file_with_main(record_text("null", "1", "false")),
       "width of \"main\" is not an unsigned 32-bit integer"},
      {file_with_main(record_text("800", "2147483648", "false")),
       "x of \"main\" is not a signed 32-bit integer"},
      {file_with_main(record_text("800", "-2147483649", "false")),
       "x of \"main\" is not a signed 32-bit integer"},
      {file_with_main(record_text("800", "1.5", "false")),
       "x of \"main\" is not a signed 32-bit integer"},
      {file_with_main(record_text("800", "true", "false")),
       "x of \"main\" is not a signed 32-bit integer"},
      {file_with_main(record_text("800", "1", "\"true\"")),
       "maximized of \"main\" is not a boolean"},
      {file_with_main(record_text("800", "1", "1")), "maximized of \"main\" is not a boolean"},
      {file_with_main(record_text("800", "1", "null")), "maximized of \"main\" is not a boolean"},
      {"{\"main\":" + record_text("800", "1", "false") + ",\"other\":{}}",
       "the record of \"other\" lacks width"},
      {"{\"main\":" + record_text("800", "1", "false") + ",\"comment\":\"x\"}",
       "the record of \"comment\" is not an object"},
      {"{\"main\":[]}", "the record of \"main\" is not an object"},
      {"{\"main\":null}", "the record of \"main\" is not an object"},
      {"[]", "the window state is not a JSON object"},
      {"null", "the window state is not a JSON object"},
      {"", "not a JSON document"},
      {"{\"main\":", "not a JSON document"},
      {file_with_main(record_text("800", "1", "false")) + "\n{}", "not a JSON document"},
      {"{\"ma\xFFin\":{}}", "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto read = read_window_state(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(WindowStateFile, OnlyTheExactDefaultRecordHoldsNoState) {
  // The default is not all zeros: visible and decorated start out true, so a window without a
  // saved state is neither hidden nor stripped of its frame.
  EXPECT_TRUE(is_default_record(WindowStateRecord{}));
  WindowStateRecord record;
  EXPECT_EQ(record.width, 0u);
  EXPECT_EQ(record.x, 0);
  EXPECT_FALSE(record.maximized);
  EXPECT_TRUE(record.visible);
  EXPECT_TRUE(record.decorated);
  EXPECT_FALSE(record.fullscreen);
  // One change for each of the ten members. A member added to WindowStateRecord needs a line here,
  // or is_default_record could overlook it unnoticed.
  void (*changes[])(WindowStateRecord&) = {
      [](WindowStateRecord& r) { r.width = 1; },
      [](WindowStateRecord& r) { r.height = 1; },
      [](WindowStateRecord& r) { r.x = -1; },
      [](WindowStateRecord& r) { r.y = 1; },
      [](WindowStateRecord& r) { r.prev_x = 1; },
      [](WindowStateRecord& r) { r.prev_y = 1; },
      [](WindowStateRecord& r) { r.maximized = true; },
      [](WindowStateRecord& r) { r.visible = false; },
      [](WindowStateRecord& r) { r.decorated = false; },
      [](WindowStateRecord& r) { r.fullscreen = true; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    // A fresh record for each change, so that a single differing member has to be enough.
    WindowStateRecord changed;
    changes[i](changed);
    EXPECT_FALSE(is_default_record(changed)) << "change " << i;
  }
}

TEST(WindowStateFile, CornersCountOnlyInsideAMonitorWithRightAndBottomEdgesOutside) {
  const ScreenRect two_monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  const ScreenRect left_of_primary[] = {{-1280, 0, 1280, 1024}, {0, 0, 1920, 1080}};
  // A monitor covers its left and top edge but not its right and bottom one: the second ends at
  // 1920 + 1280 = 3200, so x = 3200 is outside. The far corner is x + width, not one less: -100 +
  // 100 = 0 hits the first pixel, -101 + 100 = -1 misses it. Only corners count, so a window that
  // covers a whole monitor fails when its corners, here -10 and 3990 across, are all outside. The
  // largest sum, 2147483647 + 4294967295 = 6442450942, does not fit 32 bits.
  struct {
    std::string_view name;
    std::int32_t x, y;
    std::uint32_t width, height;
    std::span<const ScreenRect> monitors;
    bool expected;
  } cases[] = {
      {"fully on the first monitor", 100, 100, 800, 600, two_monitors, true},
      {"top-left corner at the origin", 0, 0, 10, 10, two_monitors, true},
      {"only the top-right corner on a monitor", -500, 10, 600, 100, two_monitors, true},
      {"only the bottom-left corner on a monitor", 10, -500, 100, 600, two_monitors, true},
      {"only the bottom-right corner on a monitor", -50, -50, 60, 60, two_monitors, true},
      {"on the second monitor", 2000, 500, 400, 300, two_monitors, true},
      {"left edge on the right edge of the last monitor", 3200, 0, 100, 100, two_monitors, false},
      {"right of every monitor", 4000, 100, 800, 600, two_monitors, false},
      {"below the shorter second monitor", 2000, 1024, 100, 50, two_monitors, false},
      {"below the first monitor", 10, 1080, 100, 50, two_monitors, false},
      {"far corner on the monitor's first pixel", -100, -100, 100, 100, two_monitors, true},
      {"far corner one pixel before the monitor", -101, -101, 100, 100, two_monitors, false},
      {"covering a monitor with every corner outside", -10, -10, 4000, 2000, two_monitors, false},
      {"on a monitor left of the primary", -1000, 100, 800, 600, left_of_primary, true},
      {"largest numbers do not wrap around", std::numeric_limits<std::int32_t>::max(),
       std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint32_t>::max(),
       std::numeric_limits<std::uint32_t>::max(), two_monitors, false},
      {"no monitor at all", 0, 0, 800, 600, {}, false},
  };
  for (const auto& c : cases) {
    WindowStateRecord record;
    record.x = c.x;
    record.y = c.y;
    record.width = c.width;
    record.height = c.height;
    EXPECT_EQ(any_corner_on_monitor(record, c.monitors), c.expected) << c.name;
  }
}

class WindowStateOnDisk : public ::testing::Test {
 protected:
  // m_home must stay declared before m_env: members are initialized in declaration order, and
  // m_env reads the path of m_home. Destruction runs the other way, so the environment is handled
  // before the directory goes.
  TempDir m_home;
  ScopedEnv m_env{{"HOME", m_home.path().string()}, {"XDG_CONFIG_HOME", std::nullopt}};
  std::filesystem::path file() const {
    return m_home / ".config/app.krt.desktop/.window-state.json";
  }
};

TEST_F(WindowStateOnDisk, LivesInTheConfigurationDirectoryOfTheProgram) {
  EXPECT_EQ(window_state_path().value(), file());
  const TempDir config;
  // An absolute XDG_CONFIG_HOME takes the place of .config under HOME. The relative value set next
  // is ignored, as the XDG base directory specification asks, and the path falls back to the one
  // under HOME.
  const ScopedEnv absolute{{"XDG_CONFIG_HOME", config.path().string()}};
  EXPECT_EQ(window_state_path().value(), config / "app.krt.desktop/.window-state.json");
  const ScopedEnv relative{{"XDG_CONFIG_HOME", "relative/config"}};
  EXPECT_EQ(window_state_path().value(), file());
}

TEST_F(WindowStateOnDisk, SaveCreatesTheDirectoryAndLoadReadsItBack) {
  const WindowStateTable table = {{"main", sample_record()}};
  ASSERT_TRUE(save_window_state(table).has_value());
  EXPECT_EQ(base::read_file(file()).value(), write_window_state(table));
  EXPECT_EQ(load_window_state(), table);
}

TEST_F(WindowStateOnDisk, SaveReplacesALongerFileWhole) {
  // The old file has 10002 bytes, far more than the new text. Writing over it without truncating
  // or replacing it would leave a tail of the old content behind the new.
  write_test_file(file(), std::string(10000, ' ') + "{}");
  const WindowStateTable table = {{"main", sample_record()}};
  ASSERT_TRUE(save_window_state(table).has_value());
  EXPECT_EQ(base::read_file(file()).value(), write_window_state(table));
  // Only the file itself is there: no temporary file is left next to it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(file().parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(WindowStateOnDisk, AMissingOrInvalidFileLoadsAsEmptyAndStaysAsItWas) {
  EXPECT_TRUE(load_window_state().empty());
  // This text is well-formed JSON that lacks one member. Loading gives no error to the caller,
  // just an empty table, and must not rewrite or delete the file it refused.
  const std::string invalid = file_with_main(record_text("800", "1", "false", "prev_y"));
  write_test_file(file(), invalid);
  EXPECT_TRUE(load_window_state().empty());
  EXPECT_EQ(base::read_file(file()).value(), invalid);
}

TEST_F(WindowStateOnDisk, SaveFailsWhenTheConfigurationDirectoryIsAFile) {
  // A plain file where the directory should be makes it impossible to create the state file. The
  // save has to report the system's error and leave that file alone.
  write_test_file(m_home / ".config/app.krt.desktop", "not a directory");
  const auto saved = save_window_state({{"main", sample_record()}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
  EXPECT_EQ(base::read_file(m_home / ".config/app.krt.desktop").value(), "not a directory");
}

TEST_F(WindowStateOnDisk, ASaveThatCannotReplaceTheFileLeavesTheOldOneAndNoTemporary) {
  // Writing "kept" below file() turns the state file's own path into a directory that is not
  // empty, which a file cannot replace. The save thus fails at its last step, after a temporary
  // file may already exist.
  write_test_file(file() / "kept", "old state");
  const auto saved = save_window_state({{"main", sample_record()}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
  EXPECT_EQ(base::read_file(file() / "kept").value(), "old state");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(file().parent_path())) {
    ++entries;
  }
  // The one entry is the directory standing at file(), so whatever the failed save had created
  // beside it is gone again.
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace krt::window_state
