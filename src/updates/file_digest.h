#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string_view>

// The BLAKE2b-512 digest of a file, which a prehashed minisign signature covers. It can be
// taken piece by piece while the file's bytes arrive, so that the file is not read again.
namespace krt::updates {

using Blake2bDigest = std::array<std::uint8_t, 64>;

class FileDigest {
 public:
  FileDigest();

  // Adds the next bytes of the file.
  void update(std::string_view bytes);
  // The digest of all bytes added so far. Ends the digest: call it once.
  Blake2bDigest finish();

 private:
  crypto_generichash_state m_state{};
};

// The digest of a file held whole.
Blake2bDigest blake2b_digest(std::string_view file);

}  // namespace krt::updates
