#include "server/chosen_server.h"

#include <utility>

#include "server/server_address.h"
#include "server/server_store.h"

namespace krt::server {

std::shared_ptr<ChosenServer> ChosenServer::load() {
  return std::make_shared<ChosenServer>(load_server_origin());
}

ChosenServer::ChosenServer(std::string origin) : m_origin(std::move(origin)) {
}

std::string ChosenServer::origin() const {
  const std::lock_guard lock(m_mutex);
  return m_origin;
}

bool ChosenServer::is(std::string_view origin) const {
  const std::lock_guard lock(m_mutex);
  return m_origin == origin;
}

std::expected<void, std::string> ChosenServer::choose(std::string_view origin) {
  const std::lock_guard changing(m_changing);
  const auto stored =
      origin == default_server_origin() ? clear_server_origin() : save_server_origin(origin);
  if (!stored) {
    return stored;
  }
  const std::lock_guard lock(m_mutex);
  m_origin = std::string(origin);
  return {};
}

}  // namespace krt::server
