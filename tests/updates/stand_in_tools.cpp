/*
 * Creates shell scripts that take the place of real tools and reads back what they recorded. The
 * constructor makes PATH a directory of its own, add() fills in the script template and stores it
 * there, and each run of a script leaves files in "log". The reading methods open those files
 * anew, so they show the calls made up to that moment.
 */
#include "stand_in_tools.h"

#include <sys/stat.h>

#include <sstream>

#include "installation_test_files.h"

namespace krt::updates::test_support {
namespace {

// The same character as \037, in octal, in the script's printf; the two have to change together.
constexpr char kFieldSeparator = '\x1f';

// Each call appends one line to "calls": the name and the arguments, separated by the ASCII
// unit separator, which no test argument contains.
constexpr std::string_view kScript = R"(#!/bin/sh
log='@LOG@'
name='@NAME@'
{ printf '%s' "$name"; printf '\037%s' "$@"; printf '\n'; } >> "$log/calls"
/usr/bin/env > "$log/env.$name.$$"
if [ "$name" = sudo ] && [ "${1:-}" = -S ]; then /bin/cat > "$log/stdin.sudo"; fi
for last; do :; done
if [ -n "${last:-}" ] && [ -f "$last" ]; then
  /bin/cp "$last" "$log/package.$name"
  directory="${last%/*}"
  /usr/bin/stat -c %a "$directory" > "$log/directory_mode.$name"
fi
if [ -f "$log/$name.out" ]; then /bin/cat "$log/$name.out"; fi
if [ "${1:-}" = -S ]; then exit @STATUS_WITH_S@; fi
exit @STATUS@
)";

// The search goes on behind the inserted value, so a value that contains its own placeholder
// cannot cause an endless loop.
std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

std::optional<std::string> read_if_present(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) {
    return std::nullopt;
  }
  return read_bytes(path);
}

}  // namespace

// m_directory is declared before m_path, so its path is ready here. The scripts call cat, cp, env
// and stat by absolute path, as this PATH would not find them.
StandInTools::StandInTools() : m_path({{"PATH", (m_directory.path() / "bin").string()}}) {
  std::filesystem::create_directories(m_directory.path() / "bin");
  std::filesystem::create_directories(m_directory.path() / "log");
}

void StandInTools::add(const std::string& name, int status, std::string_view output) {
  add(name, status, status, output);
}

void StandInTools::add(const std::string& name, int status, int status_with_s,
                       std::string_view output) {
  const auto log = m_directory.path() / "log";
  // The log path and the name end up inside single quotes in the script, so neither may contain
  // one. With status 0 and status_with_s 1, a call with "-S" ends with 1 and any other call with
  // 0.
  std::string script = replaced(std::string(kScript), "@LOG@", log.string());
  script = replaced(std::move(script), "@NAME@", name);
  script = replaced(std::move(script), "@STATUS_WITH_S@", std::to_string(status_with_s));
  script = replaced(std::move(script), "@STATUS@", std::to_string(status));
  const auto file = m_directory.path() / "bin" / name;
  krt::testing::write_test_file(file, script);
  ::chmod(file.c_str(), 0755);
  if (!output.empty()) {
    krt::testing::write_test_file(log / (name + ".out"), output);
  }
}

std::vector<std::vector<std::string>> StandInTools::calls() const {
  std::vector<std::vector<std::string>> calls;
  // No file means that no tool has run yet, which gives an empty list.
  const auto text = read_if_present(m_directory.path() / "log" / "calls");
  std::istringstream lines(text.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> call;
    // A call without arguments is written as the name and one separator. getline finds no further
    // field after a final separator, so only the name comes back.
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, kFieldSeparator);) {
      call.push_back(field);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<std::string> StandInTools::environments() const {
  std::vector<std::string> environments;
  // The file names end in the process id of the script's shell, which keeps the calls apart. A
  // directory is listed in no particular order, so the result does not follow the order of the
  // calls.
  for (const auto& entry : std::filesystem::directory_iterator(m_directory.path() / "log")) {
    if (entry.path().filename().string().starts_with("env.")) {
      environments.push_back(read_bytes(entry.path()));
    }
  }
  return environments;
}

std::optional<std::string> StandInTools::sudo_password_input() const {
  return read_if_present(m_directory.path() / "log" / "stdin.sudo");
}

// A later call of the same tool overwrites the copy, so this is the file of its latest call that
// was given one.
std::optional<std::string> StandInTools::package_seen_by(const std::string& name) const {
  return read_if_present(m_directory.path() / "log" / ("package." + name));
}

std::optional<std::string> StandInTools::directory_mode_seen_by(const std::string& name) const {
  auto mode = read_if_present(m_directory.path() / "log" / ("directory_mode." + name));
  // stat ends its output with a line break: "700\n" becomes "700".
  if (mode && mode->ends_with('\n')) {
    mode->pop_back();
  }
  return mode;
}

}  // namespace krt::updates::test_support
