// Measures one run of the updater's download and signature check: downloads the file at URL
// into memory and verifies it against the minisign signature with the public key, as an
// installation does. Prints one JSON object with the time of the call, the size of the file,
// and the resident memory before the call and at its peak (kilobytes), so that a caller can
// compare it with another program's download of the same file.
//
// Usage: update_download URL SIGNATURE_FILE PUBLIC_KEY_FILE VERSION [parts]
//   SIGNATURE_FILE holds the Base64 signature text, PUBLIC_KEY_FILE the Base64 public key.
//   The certificate authority comes from SSL_CERT_FILE as in the program.
//   With "parts", the two halves of the call are timed one by one instead (the HTTPS download
//   into memory, which takes the digest of a prehashed signature on the way, then the
//   signature check), together with the time it takes only to touch as much fresh memory
//   as the file needs with ordinary pages, so that the whole call's time can be explained.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "updates/download_and_verify.h"
#include "updates/update_failure.h"

namespace {

std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// A "kB" line of /proc/self/status, such as VmRSS or VmHWM.
long status_kilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int time_parts(const krt::updates::AvailableUpdate& update, const std::string& public_key) {
  auto start = std::chrono::steady_clock::now();
  const auto file = krt::updates::download_update_file(update);
  const double download = seconds_since(start);
  if (!file) {
    std::fprintf(stderr, "the download failed\n");
    return 1;
  }
  start = std::chrono::steady_clock::now();
  const auto verified = krt::updates::verify_update_file(file->bytes, update.signature,
                                                         update.version, public_key, file->digest);
  const double verify = seconds_since(start);
  if (!verified) {
    std::fprintf(stderr, "the signature check failed\n");
    return 1;
  }
  start = std::chrono::steady_clock::now();
  std::string fresh(file->bytes.size(), '\x01');
  const double touch = seconds_since(start);
  std::printf(
      "{\"download_seconds\": %.6f, \"verify_seconds\": %.6f, \"touch_seconds\": %.6f, "
      "\"check\": %d}\n",
      download, verify, touch, static_cast<int>(fresh[fresh.size() / 2]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool parts = argc == 6 && std::string(argv[5]) == "parts";
  if (argc != 5 && !parts) {
    std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBLIC_KEY_FILE VERSION [parts]\n", argv[0]);
    return 2;
  }
  const auto signature = read_text(argv[2]);
  const auto public_key = read_text(argv[3]);
  if (!signature || !public_key) {
    std::fprintf(stderr, "cannot read the signature or the public key\n");
    return 2;
  }
  const krt::updates::AvailableUpdate update{
      .version = argv[4],
      .current_version = "0.0.0",
      .notes = std::nullopt,
      .download_url = argv[1],
      .signature = *signature,
      .program_file = "/nonexistent/KRT.AppImage",
      .package_format = krt::updates::PackageFormat::appimage,
  };

  if (parts) {
    return time_parts(update, *public_key);
  }

  const long rss_before = status_kilobytes("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const auto bytes = krt::updates::download_and_verify(update, *public_key);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const long peak = status_kilobytes("VmHWM");

  if (!bytes) {
    std::fprintf(stderr, "download_and_verify failed: %s\n",
                 std::string(krt::updates::describe(bytes.error())).c_str());
    return 1;
  }
  std::printf("{\"seconds\": %.6f, \"bytes\": %zu, \"rss_before_kb\": %ld, \"peak_kb\": %ld}\n",
              elapsed.count(), bytes->size(), rss_before, peak);
  return 0;
}
