/*
 * Appends one line per start-up step to a file kept open for the process. The file and the set of
 * steps already noted live in one static, built at first use.
 */
#include "base/startup_timeline.h"

#include <fcntl.h>
#include <time.h>

#include <cstdlib>
#include <set>
#include <string>

#include "base/file_system.h"

namespace krt::base {
namespace {

struct Timeline {
  UniqueFd file;
  std::set<std::string, std::less<>> noted;
};

Timeline& timeline() {
  static Timeline kept = [] {
    Timeline opened;
    const char* path = std::getenv("KRT_STARTUP_TIMELINE");
    if (path != nullptr && *path != '\0') {
      // O_APPEND puts each write at the file's current end, after lines already there.
      opened.file.reset(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    return opened;
  }();
  return kept;
}

}  // namespace

bool startup_timeline_enabled() {
  return timeline().file.valid();
}

void note_startup_step(std::string_view step) {
  Timeline& kept = timeline();
  if (!kept.file.valid() || kept.noted.contains(step)) {
    return;
  }
  // Noted before the write, so a failed write is not tried again.
  kept.noted.emplace(step);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // 5 s and 1'234'567 ns give 5'001'234; the rest below a microsecond is dropped.
  const long long micros = static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000;
  // A line that cannot be written leaves a gap the reader of the timeline sees.
  std::string line(step);
  line += ' ';
  line += std::to_string(micros);
  line += '\n';
  static_cast<void>(write_all(kept.file.get(), line));
}

}  // namespace krt::base
