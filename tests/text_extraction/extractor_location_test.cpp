/*
 * Checks where find_extractor looks for the extractor, given the path of the program. The first
 * tests lay out empty files in a temporary directory, since only places and file types matter
 * there. The last one runs the real install step into such a directory and asks find_extractor
 * about the result, so the install rules and the lookup cannot drift apart unnoticed.
 */
#include "text_extraction/extractor_location.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace krt::text_extraction {
namespace {

using krt::testing::TempDir;
using krt::testing::write_test_file;

TEST(ExtractorLocation, InABuildDirectoryTheExtractorBesideTheProgramCounts) {
  TempDir dir;
  write_test_file(dir / "build/krt-desktop", "");
  write_test_file(dir / "build/krt-extract-text", "");
  // Also a valid place as seen from build/krt-desktop, so this decoy shows that the neighbour
  // wins.
  write_test_file(dir / "libexec/krt-desktop/krt-extract-text", "");
  EXPECT_EQ(find_extractor(dir / "build/krt-desktop"), dir / "build/krt-extract-text");
}

TEST(ExtractorLocation, InAnInstallationTheExtractorIsInLibexec) {
  TempDir dir;
  write_test_file(dir / "usr/bin/krt-desktop", "");
  write_test_file(dir / "usr/libexec/krt-desktop/krt-extract-text", "");
  EXPECT_EQ(find_extractor(dir / "usr/bin/krt-desktop"),
            dir / "usr/libexec/krt-desktop/krt-extract-text");
}

TEST(ExtractorLocation, WithoutAnExtractorThereIsNone) {
  TempDir dir;
  write_test_file(dir / "usr/bin/krt-desktop", "");
  std::filesystem::create_directories(dir / "usr/bin/krt-extract-text");  // not a file
  EXPECT_EQ(find_extractor(dir / "usr/bin/krt-desktop"), std::nullopt);
}

TEST(ExtractorLocation, TheTestsOwnProgramHasNone) {
  // The tests' program lives in a folder of its own, with no extractor beside it.
  EXPECT_EQ(find_extractor(), std::nullopt);
}

TEST(ExtractorLocation, TheInstallRulesPutTheExtractorWhereTheProgramLooks) {
  TempDir dir;
  const std::string command = std::string("'") + KRT_CMAKE_COMMAND + "' --install '" +
                              KRT_BUILD_DIR + "' --prefix '" + dir.path().string() + "' >/dev/null";
  // std::system returns a wait status, not the exit code, so it is unpacked below.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  const std::filesystem::path program = dir / "bin/krt-desktop";
  ASSERT_TRUE(std::filesystem::is_regular_file(program));
  const std::optional<std::filesystem::path> extractor = find_extractor(program);
  ASSERT_TRUE(extractor);
  // Three steps up from PREFIX/libexec/krt-desktop/krt-extract-text is PREFIX, so the extractor
  // found is the one just installed.
  EXPECT_EQ(extractor->parent_path().parent_path().parent_path(), dir.path());
  EXPECT_NE(std::filesystem::status(*extractor).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
}

}  // namespace
}  // namespace krt::text_extraction
