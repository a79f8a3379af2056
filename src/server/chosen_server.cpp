#include "server/chosen_server.h"

#include <algorithm>
#include <utility>

#include "server/server_address.h"
#include "server/server_store.h"

namespace krt::server {
namespace {

// `used` with `origin` first, once, and no more entries than the list keeps.
std::vector<std::string> with_first(std::vector<std::string> used, std::string_view origin) {
  std::erase(used, origin);
  used.insert(used.begin(), std::string(origin));
  if (used.size() > kUsedServersLimit) {
    used.resize(kUsedServersLimit);
  }
  return used;
}

}  // namespace

std::shared_ptr<ChosenServer> ChosenServer::load() {
  return std::make_shared<ChosenServer>(load_server_origin(), load_used_servers());
}

ChosenServer::ChosenServer(std::string origin, std::vector<std::string> used)
    : m_origin(std::move(origin)) {
  // A list that lost the chosen server (or never had it, before the list existed) has it
  // again where it belongs: it is the most recently used.
  if (std::ranges::find(used, m_origin) == used.end()) {
    used = with_first(std::move(used), m_origin);
  }
  m_used = std::move(used);
}

std::string ChosenServer::origin() const {
  const std::lock_guard lock(m_mutex);
  return m_origin;
}

bool ChosenServer::is(std::string_view origin) const {
  const std::lock_guard lock(m_mutex);
  return m_origin == origin;
}

std::vector<std::string> ChosenServer::used() const {
  const std::lock_guard lock(m_mutex);
  return m_used;
}

std::expected<void, std::string> ChosenServer::choose(std::string_view origin) {
  const std::lock_guard changing(m_changing);
  const auto stored =
      origin == default_server_origin() ? clear_server_origin() : save_server_origin(origin);
  if (!stored) {
    return stored;
  }
  std::vector<std::string> used;
  {
    const std::lock_guard lock(m_mutex);
    m_origin = std::string(origin);
    m_used = with_first(std::move(m_used), origin);
    used = m_used;
  }
  // The choice is stored; a list that cannot be written is only a shorter list next time.
  static_cast<void>(save_used_servers(used));
  return {};
}

std::expected<void, std::string> ChosenServer::forget(std::string_view origin) {
  const std::lock_guard changing(m_changing);
  std::vector<std::string> used;
  {
    const std::lock_guard lock(m_mutex);
    if (m_origin == origin) {
      return std::unexpected(std::string(kChosenServer));
    }
    used = m_used;
  }
  if (std::erase(used, origin) == 0) {
    return {};
  }
  if (auto stored = save_used_servers(used); !stored) {
    return stored;
  }
  const std::lock_guard lock(m_mutex);
  m_used = std::move(used);
  return {};
}

}  // namespace krt::server
