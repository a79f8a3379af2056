// A stand-in for krt-extract-text that misbehaves on purpose, for the tests of the way
// extract_text starts, watches and reaps the extractor. Called as the extractor is
// ("NAME -- FILE"), it does what the file name without its directory says:
//
//   exit-N.txt          exits with status N
//   signal-N.txt        ends by signal N
//   hang.txt            waits for ever
//   hang-with-child.txt starts a child that waits for ever and writes the child's pid to
//                       FILE.pid, then waits for ever
//   endless.txt         writes "ä" without end
//   bad-utf8.txt        writes "a\xFFb" and exits with 0
//   late-exit.txt       writes "early", writes its pid to FILE.pid, closes the pipe of its output,
//   waits
//                       until FILE.go exists and exits with 6 (a damaged document)
//   report.txt          writes what it was started with: its arguments, how many environment
//                       variables it has, its open file descriptors, what its standard input
//                       is, whether it leads its process group and session, whether it has a
//                       terminal to open, and its blocked signals

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

void write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written <= 0) {
      std::_Exit(1);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

[[noreturn]] void wait_for_ever() {
  while (true) {
    ::pause();
  }
}

std::string report(int argc, char** argv) {
  std::string out = "argc=" + std::to_string(argc);
  for (int i = 0; i < argc; ++i) {
    out += " argv" + std::to_string(i) + "=" + argv[i];
  }
  int variables = 0;
  for (char** each = environ; *each != nullptr; ++each) {
    ++variables;
  }
  out += "\nenvironment=" + std::to_string(variables) + "\nfds=";
  DIR* fds = ::opendir("/proc/self/fd");
  const int own = ::dirfd(fds);
  std::string list;
  for (dirent* entry = ::readdir(fds); entry != nullptr; entry = ::readdir(fds)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && std::stoi(name) != own) {
      list += (list.empty() ? "" : ",") + name;
    }
  }
  ::closedir(fds);
  out += list;
  std::error_code error;
  out += "\nstdin=" + std::filesystem::read_symlink("/proc/self/fd/0", error).string();
  out += "\nleads_group=" + std::string(::getpgrp() == ::getpid() ? "yes" : "no");
  out += "\nleads_session=" + std::string(::getsid(0) == ::getpid() ? "yes" : "no");
  const int terminal = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  out += "\nterminal=" + std::string(terminal >= 0 ? "yes" : "no");
  if (terminal >= 0) {
    ::close(terminal);
  }
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  int count = 0;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    count += sigismember(&blocked, signal_number) == 1 ? 1 : 0;
  }
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  out += "\nblocked_signals=" + std::to_string(count) +
         "\nsigpipe=" + (pipe_action.sa_handler == SIG_DFL ? "default" : "changed") + "\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  const std::string document = argv[2];
  const std::string name = std::filesystem::path(document).filename().string();
  if (name.starts_with("exit-")) {
    return std::atoi(name.c_str() + 5);
  }
  if (name.starts_with("signal-")) {
    const int signal_number = std::atoi(name.c_str() + 7);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return 99;
  }
  if (name == "hang.txt") {
    wait_for_ever();
  }
  if (name == "hang-with-child.txt") {
    const pid_t child = ::fork();
    if (child == 0) {
      wait_for_ever();
    }
    std::ofstream(document + ".pid") << child << "\n";
    wait_for_ever();
  }
  if (name == "endless.txt") {
    std::string text;
    for (int i = 0; i < 2048; ++i) {
      text += "\xC3\xA4";
    }
    while (true) {
      write_all(text);
    }
  }
  if (name == "bad-utf8.txt") {
    write_all(
        "a\xFF"
        "b");
    return 0;
  }
  if (name == "late-exit.txt") {
    write_all("early");
    std::ofstream(document + ".pid.new") << ::getpid() << "\n";
    std::filesystem::rename(document + ".pid.new", document + ".pid");
    // Its output goes to /dev/null from now on: the pipe's end is closed.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    // Waits for the test to create FILE.go, watching the directory rather than polling.
    const std::filesystem::path go = document + ".go";
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, go.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
    std::error_code error;
    while (!std::filesystem::exists(go, error)) {
      char events[4096];
      if (::read(watch, events, sizeof events) < 0) {
        return 3;
      }
    }
    return 6;
  }
  if (name == "report.txt") {
    write_all(report(argc, argv));
    return 0;
  }
  return 4;
}
