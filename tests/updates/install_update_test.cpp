#include "updates/install_update.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "feed_server_test_base.h"
#include "installation_test_files.h"
#include "minisign_tool.h"
#include "stand_in_tools.h"
#include "support/recording_shell.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "test_process.h"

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
const std::vector<ShellCall> kInstalledAndRestarted = {kHoldExit, krt::testing::restart_call(),
                                                       kReleaseExit};

// An installed program, the update server with signed files, and empty temporary locations.
class InstallUpdate : public test_support::FeedServerTest {
 protected:
  void SetUp() override {
    FeedServerTest::SetUp();
    std::filesystem::create_directories(m_root / "apps");
    std::filesystem::create_directories(m_root / "tmp");
    std::filesystem::create_directories(m_root / "cache");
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
    const auto file = m_files / ("served-" + std::to_string(m_count++));
    krt::testing::write_test_file(file, bytes);
    server().set_routes({{path, {{"status", 200}, {"body_file", file.string()}}}});
    return test_support::base64(test_support::minisign_signature(
        file, test_support::test_secret_key(), "version:" + signed_version,
        test_support::SignatureKind::prehashed));
  }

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
    EXPECT_EQ(entries_of(m_root / "apps"), std::vector<std::string>{"KRT.AppImage"});
  }

  RecordingShell m_shell;
  TempDir m_root;
  TempDir m_files;
  int m_count = 0;

 private:
  std::unique_ptr<ScopedEnv> m_env;
};

TEST_F(InstallUpdate, ReplacesTheAppImageAndThenAsksForTheRestart) {
  const auto signature = serve_signed("/KRT.AppImage", test_support::failing_executable());

  const auto installed = install_update(m_shell, update("/KRT.AppImage", signature),
                                        test_support::test_public_key_base64());

  ASSERT_TRUE(installed) << describe(installed.error());
  EXPECT_EQ(read_bytes(program_file()), test_support::failing_executable());
  EXPECT_EQ(test_support::permissions_of(program_file()), 0755U);
  EXPECT_EQ(m_shell.calls(), kInstalledAndRestarted);
  expect_locations_clean();
}

TEST_F(InstallUpdate, AnUnknownPackageFormatIsInstalledLikeAnAppImage) {
  const auto signature = serve_signed("/KRT", test_support::failing_executable());

  const auto installed = install_update(m_shell, update("/KRT", signature, PackageFormat::unknown),
                                        test_support::test_public_key_base64());

  ASSERT_TRUE(installed) << describe(installed.error());
  EXPECT_EQ(read_bytes(program_file()), test_support::failing_executable());
}

TEST_F(InstallUpdate, FailsBeforeTouchingAnythingAndWithoutARestart) {
  const auto executable = m_files / "new";
  krt::testing::write_test_file(executable, test_support::failing_executable());
  const auto gzip = read_bytes(test_support::gzip_copy(executable));
  struct {
    const char* name;
    std::string served;  // what the server has; empty for a 404
    bool sign_other_bytes;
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
    m_shell.clear();
    expect_locations_clean();
  }
}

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
  EXPECT_EQ(calls[0], (std::vector<std::string>{"pkexec", "dpkg", "-i", calls[0].back()}));
  EXPECT_EQ(tools.package_seen_by("pkexec"), package);
  EXPECT_EQ(m_shell.calls(), kInstalledAndRestarted);
  // The program file of a package installation is the package manager's to change.
  EXPECT_EQ(read_bytes(program_file()), test_support::succeeding_executable());
  expect_locations_clean();
}

TEST_F(InstallUpdate, RefusesAnExecutableOfferedToADebianInstallation) {
  const auto signature = serve_signed("/krt.deb", test_support::failing_executable());
  const auto stand_ins = stand_in_tools();
  auto& tools = *stand_ins;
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
  m_shell.set_exit_refused(true);

  const auto installed = install_update(m_shell, update("/KRT.AppImage", signature),
                                        test_support::test_public_key_base64());

  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), InstallUpdateFailure(InstallFailure::program_ending));
  EXPECT_EQ(read_bytes(program_file()), test_support::succeeding_executable());
  EXPECT_EQ(m_shell.calls(), std::vector<ShellCall>{kHoldExit});
  expect_locations_clean();
}

// The package route.

using Calls = std::vector<std::vector<std::string>>;
using test_support::kKdialogCall;
using test_support::kZenityCall;
using test_support::StandInTools;

constexpr std::string_view kPassword = "correct horse battery";

struct Tool {
  const char* name;
  int status;
  std::string output;
  int status_with_s = status;
};

// A real Debian package and empty temporary locations.
class PackageInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    m_package = test_support::read_bytes(test_support::build_debian_package(m_files.path()));
    std::filesystem::create_directories(m_root / "tmp");
    std::filesystem::create_directories(m_root / "cache");
  }

  std::vector<std::filesystem::path> locations() const {
    return {m_root / "tmp", m_root / "cache"};
  }

  // The package path pkexec or sudo was given: in a new directory in the first location.
  static std::string staged_path_in(const Calls& calls) {
    for (const auto& call : calls) {
      if (call.front() == "pkexec" || call.front() == "sudo") {
        return call.back();
      }
    }
    return {};
  }

  TempDir m_files;
  TempDir m_root;
  std::string m_package;
};

TEST_F(PackageInstallation, TriesPolkitThenThePasswordPromptsThenSudoUntilOneSucceeds) {
  // "@" in an expected call stands for the staged package's path.
  const std::vector<std::string> pkexec = {"pkexec", "dpkg", "-i", "@"};
  const std::vector<std::string> sudo_with_password = {"sudo", "-S", "dpkg", "-i", "@"};
  const std::vector<std::string> plain_sudo = {"sudo", "dpkg", "-i", "@"};
  const std::string with_line_feed = std::string(kPassword) + "\n";
  struct {
    const char* name;
    std::vector<Tool> tools;
    std::optional<InstallFailure> expected;
    Calls expected_calls;
    std::optional<std::string> expected_sudo_input;
  } cases[] = {
      {"polkit succeeds", {{"pkexec", 0, ""}}, std::nullopt, {pkexec}, std::nullopt},
      {"polkit refused, zenity's password taken by sudo",
       {{"pkexec", 126, ""}, {"zenity", 0, "  " + std::string(kPassword) + " \n"}, {"sudo", 0, ""}},
       std::nullopt,
       {pkexec, kZenityCall, sudo_with_password},
       with_line_feed},
      {"no polkit, zenity cancelled, kdialog's password refused, plain sudo succeeds",
       {{"zenity", 1, ""}, {"kdialog", 0, std::string(kPassword)}, {"sudo", 0, "", 1}},
       std::nullopt,
       {kZenityCall, kKdialogCall, sudo_with_password, plain_sudo},
       with_line_feed},
      {"every way refused",
       {{"pkexec", 126, ""}, {"zenity", 1, ""}, {"kdialog", 1, ""}, {"sudo", 1, ""}},
       InstallFailure::package_installation_failed,
       {pkexec, kZenityCall, kKdialogCall, plain_sudo},
       std::nullopt},
      {"no sudo to give the password to",
       {{"pkexec", 126, ""}, {"zenity", 0, std::string(kPassword)}},
       InstallFailure::io_error,
       {pkexec, kZenityCall},
       std::nullopt},
      {"no tool at all", {}, InstallFailure::io_error, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    StandInTools tools;
    for (const auto& tool : c.tools) {
      tools.add(tool.name, tool.status, tool.status_with_s, tool.output);
    }

    const auto installed = install_package(m_package, kDebianTool, locations());

    EXPECT_EQ(installed.has_value(), !c.expected) << c.name;
    if (!installed && c.expected) {
      EXPECT_EQ(installed.error(), *c.expected) << c.name << ": " << describe(installed.error());
    }
    const auto calls = tools.calls();
    Calls expected_calls = c.expected_calls;
    for (auto& call : expected_calls) {
      if (call.back() == "@") {
        call.back() = staged_path_in(calls);
      }
    }
    EXPECT_EQ(calls, expected_calls) << c.name;
    EXPECT_EQ(tools.sudo_password_input(), c.expected_sudo_input) << c.name;
    // The password reaches sudo on its standard input only: never as an argument and never
    // through the environment of any program.
    for (const auto& call : calls) {
      for (const auto& argument : call) {
        EXPECT_EQ(argument.find(kPassword), std::string::npos) << c.name << ": " << argument;
      }
    }
    for (const auto& environment : tools.environments()) {
      EXPECT_EQ(environment.find(kPassword), std::string::npos) << c.name;
    }
    EXPECT_EQ(entries_of(m_root / "tmp"), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(entries_of(m_root / "cache"), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(PackageInstallation, StagesThePackageWholeInANewDirectoryOfTheFirstLocation) {
  StandInTools tools;
  tools.add("pkexec", 0);

  ASSERT_TRUE(install_package(m_package, kDebianTool, locations()));

  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1U);
  const std::filesystem::path staged = calls[0].back();
  EXPECT_EQ(staged.filename(), "package.deb");
  EXPECT_EQ(staged.parent_path().parent_path(), m_root / "tmp");
  EXPECT_TRUE(staged.parent_path().filename().string().starts_with("krt-update-deb-"));
  EXPECT_EQ(tools.package_seen_by("pkexec"), m_package);
  EXPECT_FALSE(std::filesystem::exists(staged.parent_path()));
}

// The package waits in a shared temporary directory until the package manager runs as root:
// another local user must not be able to reach it, to swap the verified file for another. The
// umask cannot loosen that.
TEST_F(PackageInstallation, StagesThePackageInADirectoryOnlyTheOwnerCanReach) {
  for (const mode_t umask : {0000U, 0022U, 0077U}) {
    StandInTools tools;
    tools.add("pkexec", 0);
    const mode_t previous = ::umask(umask);
    const auto installed = install_package(m_package, kDebianTool, locations());
    ::umask(previous);

    ASSERT_TRUE(installed) << std::oct << umask;
    EXPECT_EQ(tools.directory_mode_seen_by("pkexec"), "700") << std::oct << umask;
    EXPECT_EQ(tools.package_seen_by("pkexec"), m_package) << std::oct << umask;
  }
}

TEST_F(PackageInstallation, MovesOnToTheNextLocationWhenOneCannotTakeThePackage) {
  StandInTools tools;
  tools.add("pkexec", 0);
  const std::vector<std::filesystem::path> locations = {m_root / "missing", m_root / "cache"};

  ASSERT_TRUE(install_package(m_package, kDebianTool, locations));

  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(std::filesystem::path(calls[0].back()).parent_path().parent_path(), m_root / "cache");
  EXPECT_EQ(entries_of(m_root / "cache"), std::vector<std::string>{});
}

TEST_F(PackageInstallation, FailsWithoutRunningAnythingWhenNoLocationTakesThePackage) {
  StandInTools tools;
  tools.add("pkexec", 0);
  krt::testing::write_test_file(m_root / "a-file", "");

  const auto installed =
      install_package(m_package, kDebianTool, {m_root / "missing", m_root / "a-file"});

  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), InstallFailure::no_temporary_directory);
  EXPECT_EQ(tools.calls(), Calls{});
}

TEST_F(PackageInstallation, RpmPackagesGoToRpmWithItsUpgradeOption) {
  StandInTools tools;
  tools.add("pkexec", 0);
  std::string rpm = "\xED\xAB\xEE\xDB";
  rpm.resize(200, 'r');

  ASSERT_TRUE(install_package(rpm, kRpmTool, locations()));

  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"pkexec", "rpm", "-U", calls[0].back()}));
  EXPECT_EQ(std::filesystem::path(calls[0].back()).filename(), "package.rpm");
  EXPECT_TRUE(std::filesystem::path(calls[0].back())
                  .parent_path()
                  .filename()
                  .string()
                  .starts_with("krt-update-rpm-"));
  EXPECT_EQ(tools.package_seen_by("pkexec"), rpm);
}

// The program-file swap.

using test_support::failing_executable;
using test_support::permissions_of;
using test_support::succeeding_executable;

// An installed program: a real executable that ends with status 0, and the places where an
// installation may make temporary files, all empty.
class ProgramFileReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_root / "apps");
    std::filesystem::create_directories(m_root / "tmp");
    std::filesystem::create_directories(m_root / "cache");
    install(succeeding_executable(), 0755);
  }

  void install(const std::string& bytes, mode_t mode) {
    krt::testing::write_test_file(program_file(), bytes);
    ::chmod(program_file().c_str(), mode);
  }

  std::filesystem::path program_file() const { return m_root / "apps" / "KRT.AppImage"; }

  // Nothing is left behind in the temporary locations.
  void expect_locations_clean() const {
    EXPECT_EQ(entries_of(m_root / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(entries_of(m_root / "cache"), std::vector<std::string>{});
    EXPECT_EQ(entries_of(m_root / "apps"), std::vector<std::string>{"KRT.AppImage"});
  }

  TempDir m_root;
};

TEST_F(ProgramFileReplacement, PutsTheNewExecutableInPlaceAndRemovesTheOldOne) {
  const auto replaced = replace_program_file(program_file(), failing_executable());

  ASSERT_TRUE(replaced) << describe(replaced.error());
  EXPECT_EQ(read_bytes(program_file()), failing_executable());
  // The new file is the program now: it runs, and it is the one that ends with status 1.
  EXPECT_EQ(test_support::run_program({program_file().string()}), 1);
  expect_locations_clean();
}

TEST_F(ProgramFileReplacement, KeepsTheProgramFilesPermissions) {
  for (const mode_t mode : {0755U, 0750U, 0700U, 0775U}) {
    install(succeeding_executable(), mode);
    const auto replaced = replace_program_file(program_file(), failing_executable());
    ASSERT_TRUE(replaced) << describe(replaced.error());
    EXPECT_EQ(permissions_of(program_file()), mode) << std::oct << mode;
  }
  expect_locations_clean();
}

TEST_F(ProgramFileReplacement, RefusesFilesThatAreNoExecutableAndTouchesNothing) {
  TempDir other;
  const auto executable = other / "new.AppImage";
  krt::testing::write_test_file(executable, failing_executable());
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"gzip file", read_bytes(test_support::gzip_copy(executable))},
      {"Debian package", read_bytes(test_support::build_debian_package(other.path()))},
      {"52 bytes of an executable", failing_executable().substr(0, 52)},
  };
  for (const auto& c : cases) {
    const auto replaced = replace_program_file(program_file(), c.bytes);
    ASSERT_FALSE(replaced) << c.name;
    EXPECT_EQ(replaced.error(), InstallFailure::invalid_format) << c.name;
    EXPECT_EQ(read_bytes(program_file()), succeeding_executable()) << c.name;
    EXPECT_EQ(permissions_of(program_file()), 0755U) << c.name;
    expect_locations_clean();
  }
}

// Makes every write past `limit` bytes fail with EFBIG, as a full disk would make it fail,
// whatever rights the test runs with.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    m_previous_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = m_previous;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    ::signal(SIGXFSZ, m_previous_handler);
  }

 private:
  rlimit m_previous{};
  sighandler_t m_previous_handler = nullptr;
};

TEST_F(ProgramFileReplacement, KeepsTheOldFileWhenTheNewOneCannotBeWritten) {
  install(succeeding_executable(), 0750);
  std::expected<void, InstallFailure> replaced;
  {
    FileSizeLimit limit(1024);
    replaced = replace_program_file(program_file(), failing_executable());
  }
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), InstallFailure::io_error);
  EXPECT_EQ(read_bytes(program_file()), succeeding_executable());
  EXPECT_EQ(permissions_of(program_file()), 0750U);
  EXPECT_EQ(test_support::run_program({program_file().string()}), 0);
  expect_locations_clean();
}

TEST_F(ProgramFileReplacement, FailsCleanlyWhenTheProgramsDirectoryIsNotWritable) {
  install(succeeding_executable(), 0755);
  // Root may write anywhere, so the replacement runs as an unprivileged user then, in a child
  // process; otherwise the directory loses its write permission.
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    std::filesystem::permissions(m_root.path(), std::filesystem::perms(0755));
  } else {
    std::filesystem::permissions(m_root / "apps", std::filesystem::perms(0555));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(10);
    }
    const auto replaced = replace_program_file(program_file(), failing_executable());
    ::_exit(replaced                                                                         ? 11
            : replaced.error() == InstallFailure::no_temporary_directory_on_same_file_system ? 0
                                                                                             : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::permissions(m_root / "apps", std::filesystem::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot drop rights, 11: replaced, 12: another failure";
  EXPECT_EQ(read_bytes(program_file()), succeeding_executable());
  EXPECT_EQ(permissions_of(program_file()), 0755U);
  expect_locations_clean();
}

TEST_F(ProgramFileReplacement, RemovesTheNewFilesThatKilledReplacementsLeftBehind) {
  // What replacements killed before their rename leave: nobody holds a lock on them any more.
  krt::testing::write_test_file(m_root / "apps" / ".KRT.AppImage.k1ll3d00.tmp",
                                "\x7f"
                                "ELF half");
  krt::testing::write_test_file(m_root / "apps" / ".KRT.AppImage.k1ll3d01.tmp",
                                "\x7f"
                                "ELF");
  // Files that only look alike are not the replacement's.
  krt::testing::write_test_file(m_root / "apps" / ".Other.AppImage.k1ll3d00.tmp", "other");
  krt::testing::write_test_file(m_root / "apps" / "KRT.AppImage.k1ll3d00.tmp", "mine");

  const auto replaced = replace_program_file(program_file(), failing_executable());

  ASSERT_TRUE(replaced) << describe(replaced.error());
  EXPECT_EQ(entries_of(m_root / "apps"),
            (std::vector<std::string>{".Other.AppImage.k1ll3d00.tmp", "KRT.AppImage",
                                      "KRT.AppImage.k1ll3d00.tmp"}));
}

TEST_F(ProgramFileReplacement, FailsWhenTheProgramFileIsMissing) {
  std::filesystem::remove(program_file());

  const auto replaced = replace_program_file(program_file(), failing_executable());

  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), InstallFailure::io_error);
  EXPECT_FALSE(std::filesystem::exists(program_file()));
}

TEST_F(ProgramFileReplacement, ReplacesTheFileALinkLeadsToAndKeepsTheLink) {
  const auto link = m_root / "KRT";
  std::filesystem::create_symlink(program_file(), link);

  const auto replaced = replace_program_file(link, failing_executable());

  ASSERT_TRUE(replaced) << describe(replaced.error());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_bytes(program_file()), failing_executable());
  expect_locations_clean();
}

// A program file on another file system than the test's temporary directory: /dev/shm, a
// memory file system on Linux.
class ProgramFileOnAnotherFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat shm {};
    struct stat tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(m_home.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev) {
      GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    {
      ScopedEnv env({{"TMPDIR", "/dev/shm"}});
      m_apps = std::make_unique<TempDir>();
    }
    krt::testing::write_test_file(program_file(), succeeding_executable());
    ::chmod(program_file().c_str(), 0755);
    std::filesystem::create_directories(m_home / "tmp");
    std::filesystem::create_directories(m_home / "cache");
  }

  std::filesystem::path program_file() const { return *m_apps / "KRT.AppImage"; }

  TempDir m_home;
  std::unique_ptr<TempDir> m_apps;
};

TEST_F(ProgramFileOnAnotherFileSystem, ReplacesItInPlaceWithoutTouchingTheTemporaryLocations) {
  ScopedEnv env(
      {{"TMPDIR", (m_home / "tmp").string()}, {"XDG_CACHE_HOME", (m_home / "cache").string()}});

  const auto replaced = replace_program_file(program_file(), failing_executable());

  // A copy in the temporary locations could not have been renamed onto the program file.
  ASSERT_TRUE(replaced) << describe(replaced.error());
  EXPECT_EQ(read_bytes(program_file()), failing_executable());
  EXPECT_EQ(permissions_of(program_file()), 0755U);
  EXPECT_EQ(entries_of(m_home / "tmp"), std::vector<std::string>{});
  EXPECT_EQ(entries_of(m_home / "cache"), std::vector<std::string>{});
  EXPECT_EQ(entries_of(m_apps->path()), std::vector<std::string>{"KRT.AppImage"});
}

// Temporary locations and directories.

using Paths = std::vector<std::filesystem::path>;

TEST(TemporaryLocations, SystemTemporaryDirectoryThenCacheDirectoryThenProgramDirectory) {
  const auto cwd = std::filesystem::current_path();
  struct {
    const char* name;
    std::optional<std::string> tmpdir, cache_home, home;
    std::filesystem::path program_file;
    Paths expected;
  } cases[] = {
      {"defaults",
       std::nullopt,
       std::nullopt,
       "/home/reader",
       "/opt/krt/KRT.AppImage",
       {"/tmp", "/home/reader/.cache", "/opt/krt"}},
      {"TMPDIR and XDG_CACHE_HOME",
       "/var/tmp/mine",
       "/srv/cache",
       "/home/reader",
       "/opt/krt/KRT.AppImage",
       {"/var/tmp/mine", "/srv/cache", "/opt/krt"}},
      {"empty TMPDIR",
       "",
       std::nullopt,
       "/home/reader",
       "/opt/krt/KRT.AppImage",
       {"/tmp", "/home/reader/.cache", "/opt/krt"}},
      {"relative XDG_CACHE_HOME is ignored",
       std::nullopt,
       "cache",
       "/home/reader",
       "/opt/krt/KRT.AppImage",
       {"/tmp", "/home/reader/.cache", "/opt/krt"}},
      {"relative TMPDIR and program file",
       "scratch",
       std::nullopt,
       "/home/reader",
       "apps/KRT.AppImage",
       {cwd / "scratch", "/home/reader/.cache", cwd / "apps"}},
      {"program file without a directory",
       std::nullopt,
       "/srv/cache",
       "/home/reader",
       "KRT.AppImage",
       {"/tmp", "/srv/cache", cwd}},
  };
  for (const auto& c : cases) {
    ScopedEnv env({{"TMPDIR", c.tmpdir}, {"XDG_CACHE_HOME", c.cache_home}, {"HOME", c.home}});
    EXPECT_EQ(temporary_locations(c.program_file), c.expected) << c.name;
  }
}

// Sets the process's umask for the lifetime of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;
  ~ScopedUmask() { ::umask(m_previous); }

 private:
  mode_t m_previous;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(TemporaryDirectory, IsNamedByThePrefixAndSixRandomLettersOrDigits) {
  TempDir location;
  std::set<std::string> names;
  std::vector<TemporaryDirectory> directories;
  for (int i = 0; i < 20; ++i) {
    auto directory = TemporaryDirectory::create(location.path(), "krt-test-");
    ASSERT_TRUE(directory) << "errno " << directory.error();
    EXPECT_EQ(directory->path().parent_path(), location.path());
    const auto name = directory->path().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("krt-test-[A-Za-z0-9]{6}"))) << name;
    names.insert(name);
    directories.push_back(std::move(*directory));
  }
  // Twenty draws from 62^6 names that were all the same would mean the draw is not random.
  EXPECT_GT(names.size(), 1U);
}

TEST(TemporaryDirectory, GetsMode0777ReducedByTheUmask) {
  TempDir location;
  struct {
    mode_t umask;
    mode_t expected;
  } cases[] = {{022, 0755}, {077, 0700}, {0, 0777}};
  for (const auto& c : cases) {
    ScopedUmask umask(c.umask);
    auto directory = TemporaryDirectory::create(location.path(), "mode-");
    ASSERT_TRUE(directory);
    EXPECT_EQ(mode_of(directory->path()), c.expected) << "umask " << std::oct << c.umask;
  }
}

TEST(TemporaryDirectory, IsRemovedWithItsContentWhenItGoesAway) {
  TempDir location;
  std::filesystem::path path;
  {
    auto directory = TemporaryDirectory::create(location.path(), "content-");
    ASSERT_TRUE(directory);
    path = directory->path();
    krt::testing::write_test_file(path / "package.deb", "bytes");
    krt::testing::write_test_file(path / "nested" / "file", "bytes");
    // A link to something outside is removed, and what it leads to stays.
    krt::testing::write_test_file(location / "outside", "keep me");
    std::filesystem::create_symlink(location / "outside", path / "link");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(location / "outside"));
}

TEST(TemporaryDirectory, StaysWhenKept) {
  TempDir location;
  std::filesystem::path path;
  {
    auto directory = TemporaryDirectory::create(location.path(), "kept-");
    ASSERT_TRUE(directory);
    path = directory->path();
    directory->keep();
  }
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(TemporaryDirectory, FailsWithTheSystemsErrorWhereNoDirectoryCanBeMade) {
  TempDir location;
  krt::testing::write_test_file(location / "a-file", "");
  struct {
    std::filesystem::path location;
    int expected;
  } cases[] = {
      {location / "missing", ENOENT},
      {location / "a-file", ENOTDIR},
  };
  for (const auto& c : cases) {
    const auto directory = TemporaryDirectory::create(c.location, "x-");
    ASSERT_FALSE(directory) << c.location;
    EXPECT_EQ(directory.error(), c.expected) << c.location;
  }
}

}  // namespace
}  // namespace krt::updates
