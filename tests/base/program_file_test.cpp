#include "base/program_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace krt::base {
namespace {

using krt::testing::ScopedEnv;

TEST(ProgramFile, IsTheAppImageWhenItIsSet) {
  const ScopedEnv env({{"APPIMAGE", "/tmp/Some Dir/KRT-0.29.0.AppImage"}});
  EXPECT_EQ(program_file(), std::filesystem::path("/tmp/Some Dir/KRT-0.29.0.AppImage"));
}

TEST(ProgramFile, IsTheResolvedExecutableOtherwise) {
  // The test binary is the running executable; its real path has no symbolic links left.
  const auto expected = std::filesystem::canonical("/proc/self/exe");
  for (const auto& appimage : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const ScopedEnv env({{"APPIMAGE", appimage}});
    ASSERT_TRUE(program_file());
    EXPECT_EQ(*program_file(), expected);
    EXPECT_EQ(std::filesystem::canonical(*program_file()), *program_file());
  }
}

}  // namespace
}  // namespace krt::base
