#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

// Stand-ins for the authentication tools of a package installation (pkexec, zenity, kdialog,
// sudo): small shell scripts in a directory that is the whole PATH while the object lives, so
// no real tool of the machine can run and a tool without a stand-in is missing.
namespace krt::updates::test_support {

// How the password prompts are expected to be called.
inline const std::vector<std::string> kZenityCall = {
    "zenity", "--password", "--title=Authentication Required",
    "--text=Enter your password to install the update:"};
inline const std::vector<std::string> kKdialogCall = {"kdialog", "--password",
                                                      "Enter your password to install the update:"};

class StandInTools {
 public:
  StandInTools();

  // Adds the stand-in `name`, which prints `output` and ends with `status`.
  void add(const std::string& name, int status, std::string_view output = {});
  // The same, ending with `status_with_s` instead when its first argument is "-S".
  void add(const std::string& name, int status, int status_with_s, std::string_view output);

  // Every call in order: the tool's name followed by its arguments.
  std::vector<std::vector<std::string>> calls() const;
  // The environment of every call, as `env` printed it.
  std::vector<std::string> environments() const;
  // What "sudo -S" read on its standard input; nothing when it did not run.
  std::optional<std::string> sudo_password_input() const;
  // The bytes of the file a tool was given as its last argument, as it was during the call.
  std::optional<std::string> package_seen_by(const std::string& name) const;
  // The permission bits, in octal, of the directory holding that file, as they were during
  // the call.
  std::optional<std::string> directory_mode_seen_by(const std::string& name) const;

 private:
  krt::testing::TempDir m_directory;
  krt::testing::ScopedEnv m_path;
};

}  // namespace krt::updates::test_support
