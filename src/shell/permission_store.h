#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api/shell_api.h"

namespace krt::shell {

// The grants that decide which page of which window may call which command. Grants are
// added at run time from any thread; a grant with a role replaces the earlier ones of its role.
class PermissionStore {
 public:
  // Fails when a grant with the same identifier exists; then nothing changes.
  std::expected<void, std::string> add(Grant grant);

  // Whether some grant covers a page of `page_origin` (the program's own origin counts as a
  // local page) in the window `window_label` and holds `permission`.
  bool allows(std::string_view page_origin, std::string_view window_label,
              std::string_view permission) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Grant> m_grants;
};

}  // namespace krt::shell
