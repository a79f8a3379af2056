#include "reader_settings/last_page.h"

#include <gtest/gtest.h>

namespace krt::reader_settings {
namespace {

constexpr std::string_view kServer = "https://krt.example.org";

// An address of the server with exactly `bytes` bytes.
std::string address_of_size(std::size_t bytes) {
  std::string address = "https://krt.example.org/";
  address.append(bytes - address.size(), 'a');
  return address;
}

TEST(LastPage, OnlyWebPagesOfTheServerAreRemembered) {
  struct {
    const char* name;
    std::string shown;
    std::optional<std::string> remembered;
  } rows[] = {
      {"a deep page", "https://krt.example.org/library/42?view=pages#p7",
       "https://krt.example.org/library/42?view=pages#p7"},
      {"the root", "https://krt.example.org/", "https://krt.example.org/"},
      {"written another way", "HTTPS://KRT.example.org:443/a/../b", "https://krt.example.org/b"},
      {"another site", "https://elsewhere.example/library", std::nullopt},
      {"the server's host on another port", "https://krt.example.org:8443/", std::nullopt},
      {"the server's host without TLS", "http://krt.example.org/", std::nullopt},
      {"with a user name", "https://reader@krt.example.org/library", std::nullopt},
      {"with a password", "https://reader:secret@krt.example.org/", std::nullopt},
      {"the program's own page", "krt://app/index.html", std::nullopt},
      {"the failure page", "krt://app/failure.html?lang=en&page=https%3A%2F%2Fkrt.example.org%2F",
       std::nullopt},
      {"a blank page", "about:blank", std::nullopt},
      {"a data page", "data:text/html,hello", std::nullopt},
      {"nothing", "", std::nullopt},
      {"an address of 4096 bytes", address_of_size(4096), address_of_size(4096)},
      {"an address of 4097 bytes", address_of_size(4097), std::nullopt},
      {"an address of 1 MiB", address_of_size(1 << 20), std::nullopt},
      // The limit holds for the address as it is kept, not as the page wrote it.
      {"4105 bytes written, 4096 once written the usual way",
       "https://krt.example.org:443/x/.." + address_of_size(4096).substr(23),
       address_of_size(4096)},
      {"4095 bytes written, 4097 once written the usual way",
       "https://krt.example.org/" + address_of_size(4093).substr(24) + " b", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(address_to_remember(kServer, row.shown), row.remembered) << row.name;
  }
}

TEST(LastPage, TheWindowOpensOnTheRememberedPageOfTheServerElseOnItsRoot) {
  struct {
    const char* name;
    std::string_view server;
    std::optional<std::string> remembered;
    std::string first;
  } rows[] = {
      {"nothing remembered", kServer, std::nullopt, "https://krt.example.org/"},
      {"a page of the server", kServer, "https://krt.example.org/library/42",
       "https://krt.example.org/library/42"},
      {"a page of another server", kServer, "https://old.example.org/library/42",
       "https://krt.example.org/"},
      {"an address with a user name", kServer, "https://me@krt.example.org/",
       "https://krt.example.org/"},
      {"a server with a port", "http://127.0.0.1:8080", "http://127.0.0.1:8080/a",
       "http://127.0.0.1:8080/a"},
      {"an address of 4096 bytes", kServer, address_of_size(4096), address_of_size(4096)},
      {"an address of 4097 bytes", kServer, address_of_size(4097), "https://krt.example.org/"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(first_address(row.server, row.remembered), row.first) << row.name;
  }
}

}  // namespace
}  // namespace krt::reader_settings
