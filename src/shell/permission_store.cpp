/*
 * Keeps the permission grants in one vector and answers access questions from it. Adding and
 * asking both take the same mutex, so a check sees the list either before or after a replacement,
 * not halfway through. A request passes only if a single grant matches its window, permission and
 * page together; parts of different grants do not combine.
 */
#include "shell/permission_store.h"

#include <algorithm>

#include "base/url/url.h"

namespace krt::shell {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool covers_page(const Grant& grant, std::string_view page_origin) {
  if (page_origin == kLocalOrigin) {
    return grant.local_pages;
  }
  // The caller is known by its origin alone; its root page stands for every page of it,
  // which is what a pattern of an origin followed by "/*" matches.
  const auto page = base::parse_url(std::string(page_origin) + "/");
  if (!page || page->origin() != page_origin) {
    return false;
  }
  return std::any_of(
      grant.remote_patterns.begin(), grant.remote_patterns.end(),
      [&](const std::string& pattern) { return base::matches_origin_pattern(*page, pattern); });
}

}  // namespace

std::expected<void, std::string> PermissionStore::add(Grant grant) {
  std::lock_guard lock(m_mutex);
  for (const Grant& existing : m_grants) {
    if (existing.identifier == grant.identifier) {
      return std::unexpected("a permission grant named " + grant.identifier + " already exists");
    }
  }
  // Runs after the identifier check, so a refused grant removes nothing. Grants without a role
  // accumulate.
  if (!grant.role.empty()) {
    std::erase_if(m_grants, [&](const Grant& existing) { return existing.role == grant.role; });
  }
  m_grants.push_back(std::move(grant));
  return {};
}

bool PermissionStore::allows(std::string_view page_origin, std::string_view window_label,
                             std::string_view permission) const {
  std::lock_guard lock(m_mutex);
  return std::any_of(m_grants.begin(), m_grants.end(), [&](const Grant& grant) {
    return contains(grant.windows, window_label) && contains(grant.permissions, permission) &&
           covers_page(grant, page_origin);
  });
}

}  // namespace krt::shell
