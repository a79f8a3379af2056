#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/api/shell_api.h"

// Each server's pages have a web session of their own (cookies, storage, HTTP cache), in the
// server's own directories (base/origin_directory.h): signing out of one server does not sign
// out of another, and two servers on one host never see each other's cookies.
namespace krt::server {

// The web session of the server `origin`: its data directory, and "web" in its cache
// directory. Fails as base::server_directories does.
std::expected<shell::WebSession, std::string> web_session_of(std::string_view origin);

// Earlier versions kept one web session, for whichever server was chosen, in the program's
// data and cache directories themselves. At the first start after them it becomes the chosen
// server's, `origin`'s, so nobody is signed out by the upgrade: every entry of the data
// directory but "servers", and every entry of the cache directory but "servers" and
// "documents", moves into the server's session directories, unless the server's session has
// that entry already (then the old one is removed). Best effort; nothing is followed through a
// link.
void adopt_web_session_of_one_server(std::string_view origin);

}  // namespace krt::server
