#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The servers this program has loaded with a certificate the system trusts, by origin, kept in
// "publicly_trusted_servers.json" of the configuration directory. A server remembered here that
// later presents a certificate nobody vouches for is more likely impersonated than moved to a
// certificate of its own, so it is never offered for trust; as with a browser's memory of
// HTTPS-only sites, the first use decides. Any thread.
namespace krt::server {

// The most origins kept; the oldest give way to new ones.
inline constexpr std::size_t kPubliclyTrustedLimit = 200;

class PubliclyTrustedServers {
 public:
  // Reads the file in the configuration directory once; a missing, damaged or oversized file
  // gives an empty memory.
  PubliclyTrustedServers();
  // The same, kept in `file`, for tests.
  explicit PubliclyTrustedServers(std::filesystem::path file);

  bool contains(std::string_view origin) const;
  // Adds `origin` and writes the file (atomically, on the calling thread) when it was new.
  void remember(std::string_view origin);
  // Takes `origin` out and writes the file when it was there.
  void forget(std::string_view origin);

 private:
  void write_locked() const;

  std::filesystem::path m_file;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_origins;  // oldest first
};

}  // namespace krt::server
