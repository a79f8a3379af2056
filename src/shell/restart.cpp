#include "shell/restart.h"

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/program_file.h"
#include "shell/renderer_choice.h"

extern char** environ;

namespace krt::shell {
namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> remembered;
  return remembered;
}

int g_error_output = STDERR_FILENO;

// Whether `entry` of an environment ("NAME=value") sets the variable `name`.
bool is_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

}  // namespace

void remember_error_output(int fd) {
  g_error_output = fd;
}

void remember_arguments(int argc, char** argv) {
  arguments().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool start_program_again() {
  const auto program = base::program_file();
  if (!program) {
    return false;
  }
  const std::string file = program->string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (std::string& argument : arguments()) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  // This process's own standard error may lead nowhere; the program started again writes
  // where the user's launch of this one did.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    return false;
  }
  bool prepared = true;
  if (g_error_output != STDERR_FILENO) {
    prepared = ::posix_spawn_file_actions_adddup2(&actions, g_error_output, STDERR_FILENO) == 0;
  }
  // The new build decides for itself how its web view draws; the switches this process set
  // for its own engine are not the user's.
  const std::vector<std::string>& ours = engine_switches_set_here();
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::none_of(ours.begin(), ours.end(),
                     [&](const std::string& name) { return is_variable(*variable, name); })) {
      environment.push_back(*variable);
    }
  }
  environment.push_back(nullptr);
  pid_t pid = 0;
  const bool started = prepared && ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(),
                                                 environment.data()) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  return started;
}

}  // namespace krt::shell
