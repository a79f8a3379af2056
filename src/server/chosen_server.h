#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The server the reader chose, held in memory for the whole program: read from server.json
// once, at start, and changed only by the server commands, which store a choice before they
// hold it. Everything that asks which server is chosen (the window, the certificate trust, the
// notification rule, the updater) asks here, on any thread, and never reads the file again.
namespace krt::server {

class ChosenServer {
 public:
  // The choice server.json holds, by load_server_origin's rules.
  static std::shared_ptr<ChosenServer> load();
  // `origin` chosen, as a parsed server address; for tests.
  explicit ChosenServer(std::string origin);
  ChosenServer(const ChosenServer&) = delete;
  ChosenServer& operator=(const ChosenServer&) = delete;

  // The chosen server's origin; the default server's when no other is chosen.
  std::string origin() const;
  bool is(std::string_view origin) const;

  // Stores `origin`, a parsed server address (server.json for another server than the
  // default, no file for the default), then holds it. When storing fails the choice stays as
  // it was and the error is the file's. One change at a time, in the order they were asked
  // for. Writes a file: not on the UI thread.
  std::expected<void, std::string> choose(std::string_view origin);

 private:
  mutable std::mutex m_mutex;  // guards m_origin
  std::mutex m_changing;       // held through a whole change, the file's write included
  std::string m_origin;
};

}  // namespace krt::server
