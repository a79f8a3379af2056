/*
 * Turns the proxies GIO's resolver names for an address into one string in libcurl's spelling.
 * desktop_proxy_for consults the environment first and the resolver second, then passes the
 * entries to curl_proxy_of, which takes the first it can translate. An empty string and nothing
 * are different results: one asks for a direct connection, the other makes no choice.
 */
#include "updates/desktop_proxy.h"

#include <gio/gio.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "base/glib_holders.h"

namespace krt::updates {
namespace {

// GIO's proxy schemes and libcurl's names for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kProxySchemes = {{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
}};

// The variables libcurl reads for an https address.
constexpr std::array<const char*, 4> kProxyVariables = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                                        "ALL_PROXY"};

}  // namespace

std::optional<std::string> curl_proxy_of(std::span<const std::string> resolver_answer) {
  for (const std::string& entry : resolver_answer) {
    if (entry == "direct://") {
      return std::string();
    }
    const auto separator = entry.find("://");
    if (separator == std::string::npos || separator + 3 == entry.size()) {
      continue;
    }
    const std::string_view scheme = std::string_view(entry).substr(0, separator);
    for (const auto& [gio, curl] : kProxySchemes) {
      if (scheme == gio) {
        return std::string(curl) + entry.substr(separator);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> desktop_proxy_for(const std::string& url) {
  for (const char* variable : kProxyVariables) {
    const char* value = std::getenv(variable);
    // A variable set to an empty text counts as unset.
    if (value != nullptr && *value != '\0') {
      return std::nullopt;
    }
  }
  base::GUniquePtr<GError> error;
  base::GUniquePtr<gchar*> answer(g_proxy_resolver_lookup(
      g_proxy_resolver_get_default(), url.c_str(), nullptr, base::out_ptr(error)));
  if (!answer) {
    return std::nullopt;
  }
  std::vector<std::string> entries;
  for (gchar** entry = answer.get(); *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return curl_proxy_of(entries);
}

}  // namespace krt::updates
