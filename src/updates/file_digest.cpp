#include "updates/file_digest.h"

#include <tuple>

namespace krt::updates {
namespace {

static_assert(std::tuple_size_v<Blake2bDigest> == crypto_generichash_BYTES_MAX);

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

FileDigest::FileDigest() {
  // The library's set-up picks the fastest implementation for this processor. Without it the
  // digest is the same, only slower, so its outcome does not matter here.
  [[maybe_unused]] static const int initialised = sodium_init();
  crypto_generichash_init(&m_state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void FileDigest::update(std::string_view bytes) {
  crypto_generichash_update(&m_state, bytes_of(bytes), bytes.size());
}

Blake2bDigest FileDigest::finish() {
  Blake2bDigest digest{};
  crypto_generichash_final(&m_state, digest.data(), digest.size());
  return digest;
}

Blake2bDigest blake2b_digest(std::string_view file) {
  FileDigest digest;
  digest.update(file);
  return digest.finish();
}

}  // namespace krt::updates
