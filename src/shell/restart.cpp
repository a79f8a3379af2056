#include "shell/restart.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>

#include "base/program_file.h"

extern char** environ;

namespace krt::shell {
namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> remembered;
  return remembered;
}

}  // namespace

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
  pid_t pid = 0;
  return ::posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace krt::shell
