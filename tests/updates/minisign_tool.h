#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace krt::updates::test_support {

// The development key pair of tests/data/minisign.
std::filesystem::path test_secret_key();
// Base64 of the development public key file, as the build setting carries it.
std::string test_public_key_base64();

enum class SignatureKind {
  prehashed,  // minisign's default: Ed25519 over BLAKE2b-512 of the file ("ED")
  legacy,     // minisign -l: Ed25519 over the file's bytes ("Ed")
};

// Signs `file` with the real minisign tool and returns the signature file's text.
std::string minisign_signature(const std::filesystem::path& file,
                               const std::filesystem::path& secret_key,
                               std::string_view trusted_comment, SignatureKind kind);

// Makes a new key pair without a password in `directory` (key.pub, key.sec) with minisign.
void make_minisign_key_pair(const std::filesystem::path& directory);

// Standard Base64 with padding, on one line.
std::string base64(std::string_view bytes);

}  // namespace krt::updates::test_support
