#include "updates/install_package.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installation_test_files.h"
#include "stand_in_tools.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krt::updates {
namespace {

using krt::testing::ScopedEnv;
using krt::testing::TempDir;
using test_support::entries_of;

using Calls = std::vector<std::vector<std::string>>;
using test_support::kKdialogCall;
using test_support::kZenityCall;
using test_support::StandInTools;

// The inner spaces matter: trimming a prompt's answer may remove white space at its ends but must
// keep these, so "  correct horse battery \n" has to reach sudo as "correct horse battery" and a
// line feed.
constexpr std::string_view kPassword = "correct horse battery";

struct Tool {
  const char* name;
  int status;
  std::string output;
  // Takes the value of status unless a row sets it, which works because status is declared, and so
  // initialized, earlier. {"sudo", 0, "", 1} refuses the call with -S and lets the plain one
  // succeed.
  int status_with_s = status;
};

// A real Debian package and empty temporary locations.
class PackageInstallation : public ::testing::Test {
 protected:
  // The package is built with the real dpkg-deb, so this has to happen before a test creates its
  // StandInTools.
  void SetUp() override {
    m_package = test_support::read_bytes(test_support::build_debian_package(m_files.path()));
    std::filesystem::create_directories(m_root / "tmp");
    std::filesystem::create_directories(m_root / "cache");
  }

  // The order counts: the first directory is preferred and the second is the fallback.
  std::vector<std::filesystem::path> locations() const {
    return {m_root / "tmp", m_root / "cache"};
  }

  // The package path pkexec or sudo was given: in a new directory in the first location.
  static std::string staged_path_in(const Calls& calls) {
    // The first match supplies the path for each "@", so comparing the calls also proves that a
    // later sudo attempt gets the same staged file as pkexec did.
    for (const auto& call : calls) {
      if (call.front() == "pkexec" || call.front() == "sudo") {
        return call.back();
      }
    }
    return {};
  }

  // Kept apart from m_root, so that the build's own files do not appear in the locations that must
  // end up empty.
  TempDir m_files;
  TempDir m_root;
  std::string m_package;
};

// Each row lists the tools that exist and the calls expected from them. A tool that is absent
// leaves no call and the next way is tried; a prompt that fails leads to the next prompt, and
// without an accepted password plain sudo comes last.
TEST_F(PackageInstallation, TriesPolkitThenThePasswordPromptsThenSudoUntilOneSucceeds) {
  // "@" in an expected call stands for the staged package's path.
  const std::vector<std::string> pkexec = {"pkexec", "dpkg", "-i", "@"};
  // With -S sudo reads the password from its standard input instead of the terminal.
  const std::vector<std::string> sudo_with_password = {"sudo", "-S", "dpkg", "-i", "@"};
  const std::vector<std::string> plain_sudo = {"sudo", "dpkg", "-i", "@"};
  // The line feed ends the password line that sudo reads.
  const std::string with_line_feed = std::string(kPassword) + "\n";
  struct {
    const char* name;
    std::vector<Tool> tools;
    // No value means success. When nothing succeeds, a sudo that ran and refused gives
    // package_installation_failed, while a sudo that does not exist gives io_error.
    std::optional<InstallFailure> expected;
    Calls expected_calls;
    // No value means that sudo was given no password, which also holds where plain sudo ran.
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
    // New for each row, so that neither tools nor recorded calls carry over from the row before.
    StandInTools tools;
    for (const auto& tool : c.tools) {
      // The status for -S goes before the output here, unlike the member order of Tool.
      tools.add(tool.name, tool.status, tool.status_with_s, tool.output);
    }

    const auto installed = install_package(m_package, kDebianTool, locations());

    EXPECT_EQ(installed.has_value(), !c.expected) << c.name;
    if (!installed && c.expected) {
      EXPECT_EQ(installed.error(), *c.expected) << c.name << ": " << describe(installed.error());
    }
    const auto calls = tools.calls();
    Calls expected_calls = c.expected_calls;
    // The staged path is known only after the run, so the placeholders are filled in from the
    // recorded calls.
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
    // The staging directory has to be gone after a failure as well as after a success.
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
  // The first parent is the new directory and the second is the location it was made in.
  EXPECT_EQ(staged.parent_path().parent_path(), m_root / "tmp");
  EXPECT_TRUE(staged.parent_path().filename().string().starts_with("krt-update-deb-"));
  // The file no longer exists at this point, so this compares the bytes recorded while pkexec ran.
  EXPECT_EQ(tools.package_seen_by("pkexec"), m_package);
  EXPECT_FALSE(std::filesystem::exists(staged.parent_path()));
}

// The package waits in a shared temporary directory until the package manager runs as root:
// another local user must not be able to reach it, to swap the verified file for another. The
// umask cannot loosen that.
TEST_F(PackageInstallation, StagesThePackageInADirectoryOnlyTheOwnerCanReach) {
  // With 0000 a directory created with default permissions would show 777, and with 0022 it would
  // show 755. The loop variable hides the function of the same name, hence the leading colons
  // below.
  for (const mode_t umask : {0000U, 0022U, 0077U}) {
    StandInTools tools;
    tools.add("pkexec", 0);
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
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
  // The first directory is never created, so staging there fails and the second one has to take
  // the package.
  const std::vector<std::filesystem::path> locations = {m_root / "missing", m_root / "cache"};

  ASSERT_TRUE(install_package(m_package, kDebianTool, locations));

  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(std::filesystem::path(calls[0].back()).parent_path().parent_path(), m_root / "cache");
  EXPECT_EQ(entries_of(m_root / "cache"), std::vector<std::string>{});
}

TEST_F(PackageInstallation, FailsWithoutRunningAnythingWhenNoLocationTakesThePackage) {
  StandInTools tools;
  // A working pkexec is on offer, so the empty call list at the end shows that the installation
  // stopped before starting a tool.
  tools.add("pkexec", 0);
  // A regular file cannot hold a new directory, which makes it unusable in another way than the
  // missing path.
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
  // The last argument is compared with itself, so this line checks the count and the first three
  // arguments; the path is checked below.
  EXPECT_EQ(calls[0], (std::vector<std::string>{"pkexec", "rpm", "-U", calls[0].back()}));
  EXPECT_EQ(std::filesystem::path(calls[0].back()).filename(), "package.rpm");
  EXPECT_TRUE(std::filesystem::path(calls[0].back())
                  .parent_path()
                  .filename()
                  .string()
                  .starts_with("krt-update-rpm-"));
  EXPECT_EQ(tools.package_seen_by("pkexec"), rpm);
}

// Where packages wait.

using Paths = std::vector<std::filesystem::path>;

TEST(TemporaryLocations, SystemTemporaryDirectoryThenCacheDirectoryThenProgramDirectory) {
  // Relative values of TMPDIR and of the program file are expected to be resolved against this
  // directory, whereas a relative XDG_CACHE_HOME is dropped in favour of .cache under HOME.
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
    // Lasts for one row, so that its variables do not leak into the next. No value and an empty
    // string are separate cases, and for TMPDIR both lead to /tmp.
    ScopedEnv env({{"TMPDIR", c.tmpdir}, {"XDG_CACHE_HOME", c.cache_home}, {"HOME", c.home}});
    EXPECT_EQ(temporary_locations(c.program_file), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace krt::updates
