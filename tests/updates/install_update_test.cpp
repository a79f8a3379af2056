#include "updates/install_update.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feed_server_test_base.h"
#include "installation_test_files.h"
#include "minisign_tool.h"
#include "stand_in_tools.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::updates {
namespace {

using krt::testing::RecordingShell;
using krt::testing::ScopedEnv;
using krt::testing::ShellCall;
using krt::testing::TempDir;
using test_support::entries_of;
using test_support::read_bytes;

// What the shell is asked for around an installation: the exit guard is held from before the
// installed program changes until after the restart request.
const ShellCall kHoldExit =
    krt::testing::hold_exit_call("KRT 0.30.0 is being installed. KRT closes when it is done.");
const ShellCall kReleaseExit = krt::testing::release_exit_call();
// Built from the two constants above, so it has to stay below them: constants in one file are
// initialized in the order of their definitions.
const std::vector<ShellCall> kInstalledAndRestarted = {kHoldExit, krt::testing::restart_call(),
                                                       kReleaseExit};

// An installed program, the update server with signed files, and empty temporary locations.
class InstallUpdate : public test_support::FeedServerTest {
 protected:
  // The base class goes first here and last in TearDown, so the changed environment lies within
  // the base fixture's set-up and is undone before its clean-up.
  void SetUp() override {
    FeedServerTest::SetUp();
    std::filesystem::create_directories(m_root / "apps");
    std::filesystem::create_directories(m_root / "tmp");
    std::filesystem::create_directories(m_root / "cache");
    // The installed program starts as the succeeding executable and the updates carry the failing
    // one, so comparing bytes tells whether it was replaced.
    krt::testing::write_test_file(program_file(), test_support::succeeding_executable());
    ::chmod(program_file().c_str(), 0755);
    // Without locale settings the notices are English.
    m_env = std::make_unique<ScopedEnv>(
        std::initializer_list<ScopedEnv::Setting>{{"TMPDIR", (m_root / "tmp").string()},
                                                  {"XDG_CACHE_HOME", (m_root / "cache").string()},
                                                  {"LANGUAGE", std::nullopt},
                                                  {"LC_ALL", std::nullopt},
                                                  {"LC_MESSAGES", std::nullopt},
                                                  {"LANG", std::nullopt}});
  }

  void TearDown() override {
    m_env.reset();
    FeedServerTest::TearDown();
  }

  std::filesystem::path program_file() const { return m_root / "apps" / "KRT.AppImage"; }

  // Serves `bytes` at `path` and returns the signature text of them for `version`.
  std::string serve_signed(const std::string& path, const std::string& bytes,
                           const std::string& signed_version = "0.30.0") {
    // The counter gives each call its own file, so a second call in the same test does not
    // overwrite the bytes served by the first: "served-0", then "served-1".
    const auto file = m_files / ("served-" + std::to_string(m_count++));
    krt::testing::write_test_file(file, bytes);
    server().set_routes({{path, {{"status", 200}, {"body_file", file.string()}}}});
    // The signature is made from the same file that the server sends, and it carries
    // "version:0.30.0" unless the caller names another version.
    return test_support::base64(test_support::minisign_signature(
        file, test_support::test_secret_key(), "version:" + signed_version,
        test_support::SignatureKind::prehashed));
  }

  // The offered version equals the default of serve_signed, so the two agree unless a test passes
  // a different one.
  AvailableUpdate update(const std::string& path, const std::string& signature,
                         PackageFormat format = PackageFormat::appimage) const {
    return {.version = "0.30.0",
            .current_version = "0.29.0",
            .notes = std::nullopt,
            .download_url = server().https_origin() + path,
            .signature = signature,
            .program_file = program_file(),
            .package_format = format};
  }

  // The stand-ins live outside the temporary locations, which must stay empty.
  std::unique_ptr<test_support::StandInTools> stand_in_tools() const {
    ScopedEnv elsewhere({{"TMPDIR", m_files.path().string()}});
    return std::make_unique<test_support::StandInTools>();
  }

  void expect_locations_clean() const {
    EXPECT_EQ(entries_of(m_root / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(entries_of(m_root / "cache"), std::vector<std::string>{});
    // A temporary or backup file left beside the program would appear here as a second name.
    EXPECT_EQ(entries_of(m_root / "apps"), std::vector<std::string>{"KRT.AppImage"});
  }

  RecordingShell m_shell;
  TempDir m_root;
  TempDir m_files;
  int m_count = 0;

 private:
  std::unique_ptr<ScopedEnv> m_env;
};

// The complete path for an AppImage: after the download is verified, the exit guard is taken, the
// file replaced, the restart requested and the guard released, in that order.
TEST_F(InstallUpdate, ReplacesTheAppImageAndThenAsksForTheRestart) {
  const auto signature = serve_signed("/KRT.AppImage", test_support::failing_executable());

  const auto installed = install_update(m_shell, update("/KRT.AppImage", signature),
                                        test_support::test_public_key_base64());

  ASSERT_TRUE(installed) << describe(installed.error());
  EXPECT_EQ(read_bytes(program_file()), test_support::failing_executable());
  // A replacement that lost the executable bits could not be started again, so the mode set in
  // SetUp has to hold for the new file too.
  EXPECT_EQ(test_support::permissions_of(program_file()), 0755U);
  EXPECT_EQ(m_shell.calls(), kInstalledAndRestarted);
  expect_locations_clean();
}

// No package tools are set up here: the unknown format has to replace the program file directly.
TEST_F(InstallUpdate, AnUnknownPackageFormatIsInstalledLikeAnAppImage) {
  const auto signature = serve_signed("/KRT", test_support::failing_executable());

  const auto installed = install_update(m_shell, update("/KRT", signature, PackageFormat::unknown),
                                        test_support::test_public_key_base64());

  ASSERT_TRUE(installed) << describe(installed.error());
  EXPECT_EQ(read_bytes(program_file()), test_support::failing_executable());
}

// The rows fail at successive stages: the download, the signature and the file format. The exit
// guard appears in the last one only, which places it after verification and before the format
// check.
TEST_F(InstallUpdate, FailsBeforeTouchingAnythingAndWithoutARestart) {
  const auto executable = m_files / "new";
  krt::testing::write_test_file(executable, test_support::failing_executable());
  // Correctly signed later on, so it passes verification and is refused for its format alone.
  const auto gzip = read_bytes(test_support::gzip_copy(executable));
  struct {
    const char* name;
    std::string served;  // what the server has; empty for a 404
    bool sign_other_bytes;
    // Holds a failure of either kind: one from fetching and verifying the update or one from
    // installing it.
    InstallUpdateFailure expected;
    // A download, verified or not, changes nothing: closing the window may end it.
    std::vector<ShellCall> expected_calls;
  } cases[] = {
      {"download refused", "", false, UpdateFailure::download_refused, {}},
      {"signature of other bytes",
       test_support::failing_executable(),
       true,
       UpdateFailure::bad_signature,
       {}},
      {"signed gzip file", gzip, false, InstallFailure::invalid_format, {kHoldExit, kReleaseExit}},
  };
  for (const auto& c : cases) {
    // Starts as a valid signature of different bytes. It is replaced by the matching one unless
    // the row wants a mismatch or serves nothing.
    std::string signature = serve_signed("/other", test_support::succeeding_executable());
    if (!c.served.empty()) {
      const auto served_signature = serve_signed("/KRT.AppImage", c.served);
      if (!c.sign_other_bytes) {
        signature = served_signature;
      }
    }

    const auto installed = install_update(m_shell, update("/KRT.AppImage", signature),
                                          test_support::test_public_key_base64());

    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.expected) << c.name << ": " << describe(installed.error());
    EXPECT_EQ(read_bytes(program_file()), test_support::succeeding_executable()) << c.name;
    EXPECT_EQ(m_shell.calls(), c.expected_calls) << c.name;
    // The shell is shared by the rows, so its record is emptied before the next comparison.
    m_shell.clear();
    expect_locations_clean();
  }
}

// The package format decides the path: deb goes to dpkg through pkexec, with the same guard and
// restart calls as an AppImage.
TEST_F(InstallUpdate, InstallsADebianPackageThroughThePackageManager) {
  const auto package = read_bytes(test_support::build_debian_package(m_files.path()));
  const auto signature = serve_signed("/krt.deb", package);
  // From here on only the stand-ins can run.
  const auto stand_ins = stand_in_tools();
  auto& tools = *stand_ins;
  tools.add("pkexec", 0);

  const auto installed = install_update(m_shell, update("/krt.deb", signature, PackageFormat::deb),
                                        test_support::test_public_key_base64());

  ASSERT_TRUE(installed) << describe(installed.error());
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1U);
  // Comparing the last argument with itself leaves the staged path open and fixes the rest of the
  // command.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"pkexec", "dpkg", "-i", calls[0].back()}));
  EXPECT_EQ(tools.package_seen_by("pkexec"), package);
  EXPECT_EQ(m_shell.calls(), kInstalledAndRestarted);
  // The program file of a package installation is the package manager's to change.
  EXPECT_EQ(read_bytes(program_file()), test_support::succeeding_executable());
  expect_locations_clean();
}

// The signature is valid, so the refusal comes from the format check. The guard is released
// without a restart request in between.
TEST_F(InstallUpdate, RefusesAnExecutableOfferedToADebianInstallation) {
  const auto signature = serve_signed("/krt.deb", test_support::failing_executable());
  const auto stand_ins = stand_in_tools();
  auto& tools = *stand_ins;
  // Would report success if it were called, so a package that slipped past the check would make
  // this test fail.
  tools.add("pkexec", 0);

  const auto installed = install_update(m_shell, update("/krt.deb", signature, PackageFormat::deb),
                                        test_support::test_public_key_base64());

  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), InstallUpdateFailure(InstallFailure::invalid_format));
  EXPECT_EQ(tools.calls(), std::vector<std::vector<std::string>>{});
  EXPECT_EQ(m_shell.calls(), (std::vector<ShellCall>{kHoldExit, kReleaseExit}));
}

TEST_F(InstallUpdate, InstallsNothingWhenTheProgramIsAlreadyEnding) {
  const auto signature = serve_signed("/KRT.AppImage", test_support::failing_executable());
  // Makes the shell turn down the request to hold the exit, as it does when the program is already
  // closing.
  m_shell.set_exit_refused(true);

  const auto installed = install_update(m_shell, update("/KRT.AppImage", signature),
                                        test_support::test_public_key_base64());

  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), InstallUpdateFailure(InstallFailure::program_ending));
  EXPECT_EQ(read_bytes(program_file()), test_support::succeeding_executable());
  // The request was refused, so there is no guard to release and no restart to ask for.
  EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{kHoldExit});
  expect_locations_clean();
}

}  // namespace
}  // namespace krt::updates
