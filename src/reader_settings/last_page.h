#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Where the main window opens: on the page of the chosen server the reader saw last, so a new
// start continues where the last one ended.
namespace krt::reader_settings {

// The longest address remembered, in bytes as it is kept. A page can make its address as long
// as it likes; the settings file is not the place for what it packs into one.
inline constexpr std::size_t kMaxRememberedAddressBytes = 4096;

// The address to remember for a page shown in the main window: the page's address when it is
// a web page of the server's origin without user information in it and at most
// kMaxRememberedAddressBytes long, else nothing (the program's own pages, other sites, an
// address too long to keep).
std::optional<std::string> address_to_remember(std::string_view server_origin,
                                               std::string_view shown);

// The first address of the main window: `remembered` when it is still one to remember for the
// server, else the server's root.
std::string first_address(std::string_view server_origin,
                          const std::optional<std::string>& remembered);

}  // namespace krt::reader_settings
