// The gate of every server address: free text in, a normalised origin or an error code out.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "server/server_address.h"

using krt::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto origin = krt::server::parse_server_address(krt::fuzz::as_text(data, size));
  if (!origin) {
    if (origin.error() != krt::server::kInvalidAddress &&
        origin.error() != krt::server::kInsecureAddress) {
      fail("an error code that is neither \"invalid\" nor \"insecure\": " +
           std::string(origin.error()));
    }
    return 0;
  }
  if (!origin->starts_with("https://") && !origin->starts_with("http://")) {
    fail("an origin of another scheme: " + *origin);
  }
  // A normalised origin is itself an address that normalises to the same origin: that is what
  // the configuration file holds and reads back.
  const auto again = krt::server::parse_server_address(*origin);
  if (!again) {
    fail("a normalised origin is refused: " + *origin);
  }
  if (*again != *origin) {
    fail("normalising is not stable: " + *origin + " became " + *again);
  }
  return 0;
}
