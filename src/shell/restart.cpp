#include "shell/restart.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace krt::shell {
namespace {

std::vector<std::string>& arguments() {
  static std::vector<std::string> remembered;
  return remembered;
}

std::filesystem::path resolve_program_file() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && appimage[0] != 0) {
    return appimage;
  }
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable;
}

}  // namespace

const std::filesystem::path& program_file() {
  static const std::filesystem::path file = resolve_program_file();
  return file;
}

void remember_arguments(int argc, char** argv) {
  program_file();
  arguments().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool start_program_again() {
  const std::string file = program_file().string();
  if (file.empty()) {
    return false;
  }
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
