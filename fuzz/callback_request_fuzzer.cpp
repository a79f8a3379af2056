// Judging the head of a request that reached the sign-in return address.
//
// Input: the bytes read from the connection. The listener's port is fixed, so seeds name it
// in their Host header.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "sign_in/callback_request.h"

namespace {

constexpr std::uint16_t kListenerPort = 43117;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto head = krt::fuzz::as_text(data, size);
  const auto result = krt::sign_in::judge_callback_request(head, kListenerPort);
  if (result && result->to != "auth" && result->to != "open") {
    krt::fuzz::fail("an outcome whose \"to\" is neither \"auth\" nor \"open\": " + result->to);
  }
  // The edge of the port range changes the expected Host header; judging must stay safe.
  (void)krt::sign_in::judge_callback_request(head, 0);
  return 0;
}
