// Measures one run of the updater's download and signature check: downloads the file at URL
// into memory and verifies it against the minisign signature with the public key, as an
// installation does. Prints one JSON object with the time of the call, the size of the file,
// and the resident memory before the call and at its peak (kilobytes), so that a caller can
// compare it with another program's download of the same file.
//
// Usage: update_download URL SIGNATURE_FILE PUBLIC_KEY_FILE VERSION
//   SIGNATURE_FILE holds the Base64 signature text, PUBLIC_KEY_FILE the Base64 public key.
//   The certificate authority comes from SSL_CERT_FILE as in the program.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "process_status.h"
#include "updates/download_and_verify.h"
#include "updates/update_failure.h"

namespace {

using krt::bench::status_kilobytes;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s URL SIGNATURE_FILE PUBLIC_KEY_FILE VERSION\n", argv[0]);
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
