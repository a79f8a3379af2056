/*
 * Builds the list of permissions that one kind of caller needs from a command table, deriving a
 * permission from the command's name where the table gives none, so "open_url" yields
 * "allow-open-url".
 */
#include "shell/api/shell_api.h"

namespace krt::shell {

std::string allowing_permission(std::string_view command) {
  std::string permission = "allow-";
  for (char c : command) {
    permission += c == '_' ? '-' : c;
  }
  return permission;
}

std::vector<std::string> permissions_of(const std::vector<CommandSpec>& table, Callers callers) {
  std::vector<std::string> permissions;
  for (const CommandSpec& spec : table) {
    if (spec.callers == callers) {
      permissions.push_back(spec.permission.empty() ? allowing_permission(spec.name)
                                                    : spec.permission);
    }
  }
  return permissions;
}

}  // namespace krt::shell
