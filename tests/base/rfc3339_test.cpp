#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace krt::base {
namespace {

TEST(Rfc3339, AcceptsDateTimesWithZone) {
  const char* cases[] = {
      "2025-03-01T12:00:00Z",
      "2025-03-01t12:00:00z",  // lower-case separators are allowed
      "2025-03-01T12:00:00.5Z",    "2025-03-01T12:00:00.123456789+01:00",
      "2024-02-29T00:00:00-05:30",  // leap year
      "2000-02-29T23:59:59+23:59",  // divisible by 400
      "2016-12-31T23:59:60Z",       // leap second
      "0000-01-01T00:00:00Z",
  };
  for (const char* text : cases) {
    EXPECT_TRUE(is_rfc3339_date_time(text)) << text;
  }
}

TEST(Rfc3339, RefusesEverythingElse) {
  const char* cases[] = {
      "",
      "2025-03-01",                       // date only
      "2025-03-01T12:00:00",              // no zone
      "2025-03-01 12:00:00Z",             // space in place of "T"
      "2025-03-01T12:00Z",                // no seconds
      "2025-03-01T12:00:00.Z",            // empty fraction
      "2025-03-01T12:00:00+0100",         // offset without colon
      "2025-03-01T12:00:00+01",           //
      "2025-03-01T12:00:00+24:00",        // offset hour out of range
      "2025-03-01T12:00:00+01:60",        //
      "2025-02-29T00:00:00Z",             // not a leap year
      "1900-02-29T00:00:00Z",             // divisible by 100, not by 400
      "2025-04-31T00:00:00Z",             // April has 30 days
      "2025-13-01T00:00:00Z",             //
      "2025-00-01T00:00:00Z",             //
      "2025-01-00T00:00:00Z",             //
      "2025-03-01T24:00:00Z",             //
      "2025-03-01T12:60:00Z",             //
      "2025-03-01T12:00:61Z",             //
      "25-03-01T12:00:00Z",               // two-digit year
      "2025-3-01T12:00:00Z",              //
      "2025-03-01T12:00:00Zx",            // trailing text
      " 2025-03-01T12:00:00Z",            //
      "2025-03-01T12:00:00\xef\xbc\xba",  // full-width Z
  };
  for (const char* text : cases) {
    EXPECT_FALSE(is_rfc3339_date_time(text)) << text;
  }
}

}  // namespace
}  // namespace krt::base
