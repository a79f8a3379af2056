#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "kill_rounds.h"
#include "support/temp_dir.h"
#include "updates/replace_program_file.h"

// The AppImage update replaces the program file over and over in a child process that is
// killed with SIGKILL at random moments. Whenever it dies, the program file's path must name a
// complete program, old or new, with the program file's permissions, and the copies that the
// killed swaps left behind must not pile up.
namespace krt {
namespace {

using testing::RoundEnd;
using testing::TempDir;

constexpr int kRounds = 200;
constexpr int kFinishingSwaps = 3;
constexpr std::chrono::microseconds kLongestDelay{60000};
constexpr mode_t kProgramMode = 0750;
// Large enough that writing and syncing a version takes long enough for kills to land inside.
constexpr std::size_t kProgramSize = std::size_t{2} * 1024 * 1024;

// An executable as far as the update is concerned (the ELF signature and enough bytes),
// different in every byte after the signature from the other version.
std::string program_version(int version) {
  std::string bytes =
      "\x7F"
      "ELF";
  bytes.reserve(kProgramSize);
  std::mt19937 pattern(static_cast<unsigned>(version) + 1U);
  while (bytes.size() < kProgramSize) {
    bytes.push_back(static_cast<char>('a' + version * 13 + static_cast<int>(pattern() % 13)));
  }
  return bytes;
}

mode_t permissions_of(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(ProgramFileSwapCrash, AKilledSwapLeavesTheOldOrTheNewProgramAndNoCopiesPileUp) {
  TempDir dir;
  const auto apps = dir / "apps";
  const auto program_file = apps / "KRT.AppImage";
  // The places a swap might keep copies in: the program's own directory, and the temporary
  // locations an installation may use.
  const std::vector<std::filesystem::path> locations = {dir / "tmp", dir / "cache", apps};
  for (const auto& location : locations) {
    std::filesystem::create_directories(location);
  }
  const std::string versions[2] = {program_version(0), program_version(1)};
  testing::write_test_file(program_file, versions[0]);
  ASSERT_EQ(::chmod(program_file.c_str(), kProgramMode), 0);

  const unsigned seed = testing::crash_seed();
  std::mt19937 random(seed);
  int killed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string where =
        " after round " + std::to_string(round) + " (KRT_CRASH_SEED=" + std::to_string(seed) + ")";
    const RoundEnd end = testing::run_round(round, random, kLongestDelay, [&](bool will_be_killed) {
      for (int i = 0; will_be_killed || i < kFinishingSwaps; ++i) {
        if (!updates::replace_program_file(program_file, versions[(round + i) % 2])) {
          ::_exit(1);
        }
      }
    });
    ASSERT_NE(end, RoundEnd::kFailed) << "a swap failed" << where;
    killed += end == RoundEnd::kKilled ? 1 : 0;

    const auto content = base::read_file(program_file);
    ASSERT_TRUE(content.has_value()) << content.error() << where;
    ASSERT_TRUE(*content == versions[0] || *content == versions[1])
        << "the program file is damaged: " << content->size() << " of " << kProgramSize << " bytes"
        << where;
    ASSERT_EQ(permissions_of(program_file), kProgramMode) << std::oct << where;

    // A swap cut off may leave its copy, but the next swap clears it away: at no time is
    // there more than one, and after a swap that ran to its end there is none.
    std::vector<std::string> leftovers;
    for (const auto& location : locations) {
      for (auto& name : testing::other_entries(location, {program_file.filename().string()})) {
        leftovers.push_back((location.filename() / name).string());
      }
    }
    if (end == RoundEnd::kFinished) {
      ASSERT_TRUE(leftovers.empty()) << leftovers.front() << " is left over" << where;
    } else {
      ASSERT_LE(leftovers.size(), 1U)
          << leftovers.size() << " copies are left over, such as " << leftovers.front() << where;
    }
  }
  EXPECT_EQ(killed, kRounds - kRounds / 10);
}

}  // namespace
}  // namespace krt
