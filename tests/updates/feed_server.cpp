#include "feed_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "test_process.h"

namespace krt::updates::test_support {
namespace {

const std::filesystem::path kDataDirectory = std::filesystem::path(KRT_TEST_DATA_DIR) / "updates";

nlohmann::json read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

}  // namespace

FeedServer::FeedServer() {
  const auto script = (kDataDirectory / "make_test_certificates.sh").string();
  if (run_program({"sh", script, m_directory.path().string()}) != 0) {
    throw std::runtime_error("cannot make the test certificates");
  }
  start(m_directory / "server.pem", m_directory / "server.key");
}

FeedServer::FeedServer(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  start(certificate, key);
}

void FeedServer::start(const std::filesystem::path& certificate, const std::filesystem::path& key) {
  m_pid = start_program({"python3", KRT_FEED_SERVER, m_directory.path().string(),
                         certificate.string(), key.string()});
  // The server writes its ports once it accepts connections. Waiting for that file is a
  // start-up wait, not a measurement; a server that died ends it at once.
  const auto ports_file = m_directory / "ports.json";
  for (int attempt = 0; !std::filesystem::exists(ports_file); ++attempt) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid || attempt == 1200) {
      throw std::runtime_error("the test feed server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const auto ports = read_json_file(ports_file);
  m_https_port = ports.at("https").get<std::uint16_t>();
  m_http_port = ports.at("http").get<std::uint16_t>();
}

FeedServer::~FeedServer() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
}

std::string FeedServer::https_origin() const {
  return "https://127.0.0.1:" + std::to_string(m_https_port);
}

std::string FeedServer::http_origin() const {
  return "http://127.0.0.1:" + std::to_string(m_http_port);
}

void FeedServer::set_routes(const nlohmann::json& routes) const {
  const auto temporary = m_directory / "routes.json.tmp";
  krt::testing::write_test_file(temporary, routes.dump());
  std::filesystem::rename(temporary, m_directory / "routes.json");
}

std::vector<nlohmann::json> FeedServer::requests() const {
  std::vector<nlohmann::json> requests;
  std::ifstream in(m_directory / "requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    requests.push_back(nlohmann::json::parse(line));
  }
  return requests;
}

void FeedServer::forget_requests() const {
  std::error_code error;
  std::filesystem::remove(m_directory / "requests.jsonl", error);
  std::filesystem::remove(m_directory / "sent.jsonl", error);
}

std::uint64_t FeedServer::bytes_sent(std::string_view path) const {
  // The server notes the count when its sending has ended, which may be a little after the
  // client went away. Waiting for the note is not a measurement; it ends as soon as it is there.
  for (int attempt = 0; attempt < 2400; ++attempt) {
    std::ifstream in(m_directory / "sent.jsonl");
    for (std::string line; std::getline(in, line);) {
      // A line still being written is read again on the next attempt.
      const auto record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_object() && record.value("path", "") == path) {
        return record.at("sent").get<std::uint64_t>();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("the test feed server noted no streamed answer for " +
                           std::string(path));
}

}  // namespace krt::updates::test_support
