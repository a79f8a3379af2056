#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The server the reader chose, and the servers the reader has used, held in memory for the
// whole program: read from server.json and servers.json once, at start, and changed only by
// the server commands, which store a change before they hold it. Everything that asks which
// server is chosen (the window, the certificate trust, the notification rule, the updater)
// asks here, on any thread, and never reads the files again.
namespace krt::server {

// The error of forgetting the chosen server: another one must be chosen first.
inline constexpr std::string_view kChosenServer = "chosen server";

class ChosenServer {
 public:
  // The choice server.json holds, by load_server_origin's rules, and the list servers.json
  // holds, by load_used_servers's.
  static std::shared_ptr<ChosenServer> load();
  // `origin` chosen, as a parsed server address, and `used` used before it; for tests.
  explicit ChosenServer(std::string origin, std::vector<std::string> used = {});
  ChosenServer(const ChosenServer&) = delete;
  ChosenServer& operator=(const ChosenServer&) = delete;

  // The chosen server's origin; the default server's when no other is chosen.
  std::string origin() const;
  bool is(std::string_view origin) const;

  // The servers used, the most recently used first, the chosen one always among them; at
  // most kUsedServersLimit.
  std::vector<std::string> used() const;

  // Stores `origin`, a parsed server address (server.json for another server than the
  // default, no file for the default), then holds it, and puts it first in the list of
  // servers used (whose file is written after it; a list that cannot be written is kept in
  // memory). When storing the choice fails, everything stays as it was and the error is the
  // file's. One change at a time, in the order they were asked for. Writes files: not on the
  // UI thread.
  std::expected<void, std::string> choose(std::string_view origin);

  // Takes `origin` off the list of servers used and stores the list. Fails with
  // kChosenServer for the chosen server, and with the file's error when the list cannot be
  // stored (the list then stays as it was). Forgetting a server not on the list succeeds.
  // Writes a file: not on the UI thread.
  std::expected<void, std::string> forget(std::string_view origin);

 private:
  mutable std::mutex m_mutex;  // guards m_origin and m_used
  std::mutex m_changing;       // held through a whole change, the files' writes included
  std::string m_origin;
  std::vector<std::string> m_used;
};

}  // namespace krt::server
