#pragma once

#include <optional>
#include <span>
#include <string>

// The way to the network the desktop is set up for, for the updater's requests: the one GIO's
// proxy resolver names (the desktop's proxy settings, or the environment), which is the way the
// web view takes too.
namespace krt::updates {

// The proxy of the resolver's answer, in the form libcurl takes: the first entry libcurl can
// use ("http", "https", "socks5", "socks4a", "socks4"; GIO's "socks" is tried as SOCKS5, which
// resolves names at the proxy as GIO does), "" for "direct://", or nothing when no entry is
// usable.
std::optional<std::string> curl_proxy_of(std::span<const std::string> resolver_answer);

// The resolver's way to `url` when the environment names no proxy for it (https_proxy,
// all_proxy, in either case); nothing when it does or when the resolver cannot tell, which
// leaves libcurl to its own reading of the environment.
std::optional<std::string> desktop_proxy_for(const std::string& url);

}  // namespace krt::updates
