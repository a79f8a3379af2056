#include "shell/restart.h"

#include <spawn.h>
#include <unistd.h>

#include <glib.h>

#include "base/glib_holders.h"
#include "base/program_file.h"
#include "shell/renderer_choice.h"

namespace krt::shell {
namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> remembered;
  return remembered;
}

int g_error_output = STDERR_FILENO;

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
  base::GUniquePtr<gchar*> environment(g_get_environ());
  for (const std::string& name : engine_switches_set_here()) {
    environment.reset(g_environ_unsetenv(environment.release(), name.c_str()));
  }
  pid_t pid = 0;
  const bool started = prepared && ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv.data(),
                                                 environment.get()) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  return started;
}

}  // namespace krt::shell
