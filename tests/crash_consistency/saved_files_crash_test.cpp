#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "kill_rounds.h"
#include "server/server_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "window_state/window_state_file.h"

// The files the program replaces whole in its configuration directory, saved over and over by
// a child process that is killed with SIGKILL at random moments. Stored documents are covered
// the same way by tests/documents/store_crash_test.cpp.
namespace krt {
namespace {

using testing::RoundEnd;
using testing::ScopedEnv;
using testing::TempDir;

constexpr int kRounds = 200;
constexpr int kFinishingSaves = 4;
constexpr std::chrono::microseconds kLongestDelay{20000};

// A file the program saves, with two versions of its content to alternate between.
struct SavedFile {
  std::string name;  // in the program's configuration directory
  // Saves version 0 or 1.
  std::function<std::expected<void, std::string>(int version)> save;
  // The version that the program's own load finds on disk, or -1 when it finds neither.
  std::function<int()> loaded_version;
};

const std::string kOrigins[2] = {"https://one.example", "https://two.example:8443"};

SavedFile server_file() {
  return {"server.json", [](int version) { return server::save_server_origin(kOrigins[version]); },
          [] {
            const std::string origin = server::load_server_origin();
            return origin == kOrigins[0] ? 0 : origin == kOrigins[1] ? 1 : -1;
          }};
}

// Two tables of different shapes: one window, and so many windows that a save spends long
// enough writing for kills to land in the middle of it.
window_state::WindowStateTable window_table(int version) {
  window_state::WindowStateTable table;
  const int windows = version == 0 ? 1 : 500;
  for (int i = 0; i < windows; ++i) {
    window_state::WindowStateRecord record;
    record.width = 1280U + static_cast<std::uint32_t>(i);
    record.height = 840;
    record.x = -i;
    record.y = version;
    record.maximized = version == 1;
    table.emplace("window-" + std::to_string(i), record);
  }
  return table;
}

SavedFile window_state_file() {
  return {std::string(window_state::kWindowStateFileName),
          [](int version) { return window_state::save_window_state(window_table(version)); },
          [] {
            const window_state::WindowStateTable table = window_state::load_window_state();
            return table == window_table(0) ? 0 : table == window_table(1) ? 1 : -1;
          }};
}

struct SavedFileCase {
  const char* test_name;
  SavedFile (*make)();
};

// Names the case in GoogleTest's messages instead of dumping its bytes.
void PrintTo(const SavedFileCase& file_case, std::ostream* out) {
  *out << file_case.test_name;
}

class SavedFileCrash : public ::testing::TestWithParam<SavedFileCase> {};

TEST_P(SavedFileCrash, AKilledSaveLeavesTheOldOrTheNewFileAndNoTemporaries) {
  TempDir dir;
  ScopedEnv env{{"XDG_CONFIG_HOME", (dir / "config").string()}};
  const SavedFile file = GetParam().make();
  const auto directory = dir / "config" / "app.krt.desktop";
  const auto path = directory / file.name;

  // The two complete contents, as the program itself writes them.
  std::string contents[2];
  for (const int version : {1, 0}) {
    ASSERT_TRUE(file.save(version).has_value());
    contents[version] = base::read_file(path).value();
  }
  ASSERT_NE(contents[0], contents[1]);

  const unsigned seed = testing::crash_seed();
  std::mt19937 random(seed);
  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string where =
        " after round " + std::to_string(round) + " (KRT_CRASH_SEED=" + std::to_string(seed) + ")";
    const RoundEnd end = testing::run_round(round, random, kLongestDelay, [&](bool will_be_killed) {
      for (int i = 0; will_be_killed || i < kFinishingSaves; ++i) {
        if (!file.save(i % 2)) {
          ::_exit(1);
        }
      }
    });
    ASSERT_NE(end, RoundEnd::kFailed) << "a save failed" << where;
    killed += end == RoundEnd::kKilled ? 1 : 0;

    const auto content = base::read_file(path);
    ASSERT_TRUE(content.has_value()) << content.error() << where;
    ASSERT_TRUE(*content == contents[0] || *content == contents[1])
        << file.name << " is damaged" << where << ":\n"
        << content->substr(0, 200);
    ASSERT_NE(file.loaded_version(), -1) << "the program does not load what it saved" << where;

    // A save cut off may leave its temporary file, but the next save must clear it away: at
    // no time is there more than one, and after a save that ran to its end there is none.
    const auto leftovers = testing::other_entries(directory, {file.name});
    if (end == RoundEnd::kFinished) {
      ASSERT_TRUE(leftovers.empty()) << leftovers.front() << " is left over" << where;
    } else {
      ASSERT_LE(leftovers.size(), 1U)
          << leftovers.size() << " files are left over, such as " << leftovers.front() << where;
    }
  }
  // Every round but each tenth was killed in the middle of its saves.
  EXPECT_EQ(killed, kRounds - kRounds / 10);
}

INSTANTIATE_TEST_SUITE_P(ConfigurationFiles, SavedFileCrash,
                         ::testing::Values(SavedFileCase{"ServerJson", server_file},
                                           SavedFileCase{"WindowState", window_state_file}),
                         [](const ::testing::TestParamInfo<SavedFileCase>& param_info) {
                           return std::string(param_info.param.test_name);
                         });

}  // namespace
}  // namespace krt
