/*
 * Runs the installed minisign program for the tests and reads back the files it leaves. Signing
 * writes the signature beside the signed file and returns its text, and a program that fails or a
 * file that cannot be opened ends in an exception. The Base64 encoder is written out here, so the
 * tests do not check the decoder against its own library.
 */
#include "minisign_tool.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_process.h"

namespace krt::updates::test_support {
namespace {

const std::filesystem::path kKeyDirectory = std::filesystem::path(KRT_TEST_DATA_DIR) / "minisign";

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream content;
  // An empty file sets the fail bit of the stream, but the result is still an empty string.
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::filesystem::path test_secret_key() {
  return kKeyDirectory / "test.key";
}

std::string test_public_key_base64() {
  std::string text = read_whole_file(kKeyDirectory / "test.pub.b64");
  // The strict decoder refuses a line break after the Base64, so the file's final one has to go.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

std::string minisign_signature(const std::filesystem::path& file,
                               const std::filesystem::path& secret_key,
                               std::string_view trusted_comment, SignatureKind kind) {
  const auto signature_file = file.string() + ".minisig";
  std::vector<std::string> argv = {
      "minisign",    "-S", "-q",           "-s", secret_key.string(),         "-m",
      file.string(), "-x", signature_file, "-t", std::string(trusted_comment)};
  if (kind == SignatureKind::legacy) {
    argv.emplace_back("-l");
  }
  if (run_program(argv) != 0) {
    throw std::runtime_error("minisign could not sign " + file.string());
  }
  return read_whole_file(signature_file);
}

void make_minisign_key_pair(const std::filesystem::path& directory) {
  if (run_program({"minisign", "-G", "-W", "-q", "-p", (directory / "key.pub").string(), "-s",
                   (directory / "key.sec").string()}) != 0) {
    throw std::runtime_error("minisign could not make a key pair");
  }
}

std::string base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto byte = [&bytes](std::size_t i) -> std::uint32_t {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U;
  };
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Missing bytes count as zero. For "ab" the group is 0x616200 and present is 2, so the indices
    // 24, 22 and 8 give "YWI" and the fourth place becomes "=".
    const std::uint32_t group = (byte(i) << 16U) | (byte(i + 1) << 8U) | byte(i + 2);
    const std::size_t present = std::min<std::size_t>(bytes.size() - i, 3);
    for (std::size_t k = 0; k < 4; ++k) {
      text += k <= present ? kAlphabet[(group >> (18U - 6U * k)) & 0x3FU] : '=';
    }
  }
  return text;
}

}  // namespace krt::updates::test_support
