// Reading the stored server choice and the list of servers used: the input becomes the whole
// "server.json", and then the whole "servers.json", of a configuration directory of its own,
// and the program loads its server origin and its list from there.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "server/server_address.h"
#include "server/server_store.h"

namespace {

using krt::fuzz::fail;

const std::filesystem::path& config_directory() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path config = krt::fuzz::scratch_directory() / "config";
    // The program's own lookup decides where the files live; only the base is set here.
    if (::setenv("XDG_CONFIG_HOME", config.c_str(), 1) != 0) {
      fail("cannot set XDG_CONFIG_HOME");
    }
    std::filesystem::create_directories(config / "app.krt.desktop");
    return config / "app.krt.desktop";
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
  const std::string_view input = krt::fuzz::as_text(data, size);
  write_whole_file(config_directory() / "server.json", input);
  const std::string origin = krt::server::load_server_origin();
  // Whatever the file holds, the program only ever acts on an origin that passed the gate.
  const auto checked = krt::server::parse_server_address(origin);
  if (origin != krt::server::default_server_origin() && (!checked || *checked != origin)) {
    fail("the loaded server origin is not a normalised address: " + origin);
  }
  // The same of every server on the list, which holds each once and no more than it keeps.
  write_whole_file(config_directory() / "servers.json", input);
  const auto servers = krt::server::load_used_servers();
  if (servers.size() > krt::server::kUsedServersLimit) {
    fail("the list holds more servers than it keeps");
  }
  for (auto server = servers.begin(); server != servers.end(); ++server) {
    const auto listed = krt::server::parse_server_address(*server);
    if (!listed || *listed != *server) {
      fail("a listed server is not a normalised address: " + *server);
    }
    if (std::find(servers.begin(), server, *server) != server) {
      fail("a server is listed twice: " + *server);
    }
  }
  return 0;
}
