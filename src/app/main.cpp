#include <cstdio>
#include <string_view>

#include "app/run_app.h"
#include "build_config.h"

int main(int argc, char** argv) {
  // "--version" alone prints the version line and starts nothing: no window, no hand-over to
  // a running instance.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    const std::string_view line = krt::build::kVersionLine;
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    return 0;
  }
  return krt::app::run_app(argc, argv);
}
