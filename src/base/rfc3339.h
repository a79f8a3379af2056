#pragma once

#include <string_view>

// Dates and times of RFC 3339.
namespace krt::base {

// Whether `text` is a "date-time" of RFC 3339 (section 5.6): full date, "T", time with
// optional fraction, and a "Z" or numeric offset. "T" and "Z" may be lower case, as the RFC
// allows. Day numbers are checked against the month and leap years; a leap second (":60") is
// accepted as the grammar allows it.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace krt::base
