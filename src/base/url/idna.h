#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krt::base::detail {

// Unicode ToASCII (UTS #46) on a UTF-8 domain with the lenient options the URL Standard's host
// parser uses: CheckBidi and CheckJoiners on, nontransitional processing, no STD3 rules, no
// hyphen checks and no DNS length checks. Returns nothing when ToASCII records an error, and
// when the system has no ICU the program can use (see base/system_icu.h).
std::optional<std::string> unicode_to_ascii(std::string_view domain);

}  // namespace krt::base::detail
