// Reading the window-state file, and writing back what was read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "window_state/window_state_file.h"

using krt::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto table = krt::window_state::read_window_state(krt::fuzz::as_text(data, size));
  if (!table) {
    if (table.error().empty()) {
      fail("a refused window state without an error text");
    }
    return 0;
  }
  // The program writes at exit what it read at start, changed or not; the next start must
  // read the same table from it.
  const std::string written = krt::window_state::write_window_state(*table);
  const auto read_back = krt::window_state::read_window_state(written);
  if (!read_back) {
    fail("a written window state is refused: " + read_back.error());
  }
  if (*read_back != *table) {
    fail("a written window state reads back as another table: " + written);
  }
  if (krt::window_state::write_window_state(*read_back) != written) {
    fail("writing the same table twice gave two texts: " + written);
  }
  return 0;
}
