/*
 * Checks a date-time with small readers that each take their part off the front of one shared
 * view, so the order of the calls is the grammar. The first reader to fail ends the chain, and
 * text left over at the end is refused too. Only the public function's own copy of the view is
 * shortened.
 */
#include "base/rfc3339.h"

#include <optional>

namespace krt::base {

namespace {

// Reads a run of exactly `count` digits at the front of `text` and removes it.
std::optional<int> take_digits(std::string_view& text, std::size_t count) {
  if (text.size() < count) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  // Digits are removed only on success, so a failed call leaves the view untouched; the fraction
  // loop relies on this.
  text.remove_prefix(count);
  return value;
}

bool take_char(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) {
    return false;
  }
  text.remove_prefix(1);
  return true;
}

bool take_either(std::string_view& text, char upper, char lower) {
  return take_char(text, upper) || take_char(text, lower);
}

bool is_leap_year(int year) {
  // 2000 is a leap year, 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must already be within 1 to 12, since it indexes the table.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool take_full_date(std::string_view& text) {
  const auto year = take_digits(text, 4);
  if (!year || !take_char(text, '-')) {
    return false;
  }
  const auto month = take_digits(text, 2);
  if (!month || *month < 1 || *month > 12 || !take_char(text, '-')) {
    return false;
  }
  const auto day = take_digits(text, 2);
  return day && *day >= 1 && *day <= days_in_month(*year, *month);
}

bool take_hours_and_minutes(std::string_view& text) {
  const auto hour = take_digits(text, 2);
  if (!hour || *hour > 23 || !take_char(text, ':')) {
    return false;
  }
  const auto minute = take_digits(text, 2);
  return minute && *minute <= 59;
}

bool take_partial_time(std::string_view& text) {
  if (!take_hours_and_minutes(text) || !take_char(text, ':')) {
    return false;
  }
  const auto second = take_digits(text, 2);
  if (!second || *second > 60) {
    return false;
  }
  if (take_char(text, '.')) {
    if (!take_digits(text, 1)) {
      return false;
    }
    // Takes digits one at a time, so a fraction of any length passes without overflowing an int.
    // The first non-digit stays for the offset.
    while (take_digits(text, 1)) {
    }
  }
  return true;
}

bool take_time_offset(std::string_view& text) {
  if (take_either(text, 'Z', 'z')) {
    return true;
  }
  // The offset has the same ranges as a time of day: "+23:59" passes, "+24:00" does not.
  return (take_char(text, '+') || take_char(text, '-')) && take_hours_and_minutes(text);
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  return take_full_date(text) && take_either(text, 'T', 't') && take_partial_time(text) &&
         take_time_offset(text) && text.empty();
}

}  // namespace krt::base
