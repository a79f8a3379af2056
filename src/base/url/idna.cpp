#include "base/url/idna.h"

#include <cstdint>
#include <memory>

#include "base/system_icu.h"

namespace krt::base::detail {

namespace {

// ICU's UTS #46 mapper with the URL Standard's options, made once from the system's ICU;
// nullptr when there is no ICU or it cannot make one.
const UIDNA* uts46() {
  struct Closer {
    decltype(&::uidna_close) close;
    void operator()(UIDNA* idna) const { close(idna); }
  };
  static const std::unique_ptr<UIDNA, Closer> instance = []() -> std::unique_ptr<UIDNA, Closer> {
    const SystemIcu* icu = system_icu();
    if (icu == nullptr)
      return {nullptr, Closer{nullptr}};
    const auto options = static_cast<std::uint32_t>(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                    UIDNA_NONTRANSITIONAL_TO_ASCII);
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = icu->open_uts46(options, &status);
    if (U_FAILURE(status))
      idna = nullptr;
    return {idna, Closer{icu->close_uts46}};
  }();
  return instance.get();
}

// ICU always checks hyphens and lengths; the URL Standard turns CheckHyphens and
// VerifyDnsLength off, so the errors only those two checks raise do not count.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4)
    return std::nullopt;
  const auto name_to_ascii = system_icu()->name_to_ascii_utf8;
  const auto length = static_cast<int32_t>(domain.size());
  // ToASCII output is rarely longer than the input; a second call gets the exact size if not.
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t written = name_to_ascii(idna, domain.data(), length, out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0)
      return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace krt::base::detail
