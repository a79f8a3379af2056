// Reading the stored server choice: the input becomes the whole "server.json" of a
// configuration directory of its own, and the program loads its server origin from there.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "server/server_address.h"
#include "server/server_store.h"

namespace {

using krt::fuzz::fail;

const std::filesystem::path& server_file() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path config = krt::fuzz::scratch_directory() / "config";
    // The program's own lookup decides where the file lives; only the base is set here.
    if (::setenv("XDG_CONFIG_HOME", config.c_str(), 1) != 0) {
      fail("cannot set XDG_CONFIG_HOME");
    }
    std::filesystem::create_directories(config / "app.krt.desktop");
    return config / "app.krt.desktop" / "server.json";
  }();
  return path;
}

void write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    fail("cannot write " + path.string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  write_whole_file(server_file(), krt::fuzz::as_text(data, size));
  const std::string origin = krt::server::load_server_origin();
  if (origin == krt::server::default_server_origin()) {
    return 0;
  }
  // Whatever the file holds, the program only ever acts on an origin that passed the gate.
  const auto checked = krt::server::parse_server_address(origin);
  if (!checked || *checked != origin) {
    fail("the loaded server origin is not a normalised address: " + origin);
  }
  return 0;
}
