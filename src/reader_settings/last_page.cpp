/*
 * One check decides both what is kept and what is reopened, so a remembered address that fails it
 * gives way to the server's root.
 */
#include "reader_settings/last_page.h"

#include "base/url/url.h"

namespace krt::reader_settings {

std::optional<std::string> address_to_remember(std::string_view server_origin,
                                               std::string_view shown) {
  const auto url = base::parse_url(shown);
  // Origins are compared as text, so `server_origin` must be spelled as origin() writes it.
  if (!url || (url->scheme != "https" && url->scheme != "http") || url->origin() != server_origin ||
      !url->username.empty() || !url->password.empty()) {
    return std::nullopt;
  }
  // The limit applies to this serialized form, which read_reader_settings also requires stored
  // addresses to match exactly.
  std::string address = url->href();
  if (address.size() > kMaxRememberedAddressBytes) {
    return std::nullopt;
  }
  return address;
}

std::string first_address(std::string_view server_origin,
                          const std::optional<std::string>& remembered) {
  if (remembered) {
    if (auto address = address_to_remember(server_origin, *remembered)) {
      return std::move(*address);
    }
  }
  const auto root = base::parse_url(server_origin);
  // An origin that does not parse is returned unchanged.
  return root ? root->href() : std::string(server_origin);
}

}  // namespace krt::reader_settings
