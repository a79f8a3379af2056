#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "feed_server.h"
#include "support/scoped_env.h"

namespace krt::updates::test_support {

// Tests against the canned-answer server. One server serves all tests of a suite; each test
// starts with no answers, no recorded requests, the test authority as the only addition to the
// trusted ones, and no proxy (neither in the environment nor in the desktop's settings, which
// are kept in memory).
class FeedServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = std::make_unique<FeedServer>(); }
  static void TearDownTestSuite() { s_server.reset(); }

  void SetUp() override {
    server().set_routes(nlohmann::json::object());
    server().forget_requests();
    m_env = std::make_unique<krt::testing::ScopedEnv>(
        std::initializer_list<krt::testing::ScopedEnv::Setting>{
            {"SSL_CERT_FILE", server().ca_file().string()},
            {"SSL_CERT_DIR", std::nullopt},
            {"https_proxy", std::nullopt},
            {"HTTPS_PROXY", std::nullopt},
            {"http_proxy", std::nullopt},
            {"HTTP_PROXY", std::nullopt},
            {"all_proxy", std::nullopt},
            {"ALL_PROXY", std::nullopt},
            {"no_proxy", std::nullopt},
            {"NO_PROXY", std::nullopt},
            {"GSETTINGS_BACKEND", "memory"},
        });
  }

  void TearDown() override { m_env.reset(); }

  static const FeedServer& server() { return *s_server; }

  // The paths requested so far from the "https" or the "http" server, in order.
  static std::vector<std::string> requested_paths(std::string_view which) {
    std::vector<std::string> paths;
    for (const auto& request : server().requests()) {
      if (request.at("server") == which) {
        paths.push_back(request.at("path").get<std::string>());
      }
    }
    return paths;
  }

 private:
  inline static std::unique_ptr<FeedServer> s_server;
  std::unique_ptr<krt::testing::ScopedEnv> m_env;
};

}  // namespace krt::updates::test_support
