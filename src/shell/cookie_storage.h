#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <string>

namespace krt::shell {

// The file in the web view's data directory that holds the cookies kept between runs.
inline constexpr const char* kCookieFileName = "cookies.sqlite";

// Makes `data_dir` when it is missing, and in it the SQLite file that keeps the cookies between
// runs. The file holds sign-in sessions, so only the user may read it: it is created with mode
// 0600, and an existing file is narrowed to 0600 before the engine opens it. A symbolic link in
// its place is refused. Works on the disk: on a worker where one is at hand.
std::expected<void, std::string> prepare_cookie_file(const std::filesystem::path& data_dir);

// Keeps the cookies of `manager` in the file prepare_cookie_file made in `data_dir`, so that a
// web application that keeps its session in a cookie stays signed in across starts. Only
// cookies with an expiry are written; session cookies end with the process, as in a browser.
// `prepared` is what prepare_cookie_file answered: when the file could not be made private,
// cookies stay in memory, and the error says why.
std::expected<void, std::string> keep_cookies_in(WebKitWebsiteDataManager* manager,
                                                 const std::filesystem::path& data_dir,
                                                 const std::expected<void, std::string>& prepared);

}  // namespace krt::shell
