#include "base/system_icu.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "base/url/idna.h"

namespace krt::base {
namespace {

TEST(SystemIcu, IsFoundAmongTheSupportedVersionsWithEveryFunction) {
  const SystemIcu* icu = system_icu();
  ASSERT_NE(icu, nullptr) << "no libicuuc.so of a supported version on this system";
  const auto versions = supported_icu_versions();
  EXPECT_NE(std::find(versions.begin(), versions.end(), icu->major_version), versions.end());
  for (const void* function : {reinterpret_cast<const void*>(icu->open_uts46),
                               reinterpret_cast<const void*>(icu->close_uts46),
                               reinterpret_cast<const void*>(icu->name_to_ascii_utf8),
                               reinterpret_cast<const void*>(icu->open_case_map),
                               reinterpret_cast<const void*>(icu->close_case_map),
                               reinterpret_cast<const void*>(icu->utf8_to_lower)}) {
    EXPECT_NE(function, nullptr);
  }
  // The versions are tried newest first, and the one of this build's headers is installed.
  EXPECT_TRUE(std::is_sorted(versions.begin(), versions.end(), std::greater<>()));
  EXPECT_GE(icu->major_version, U_ICU_VERSION_MAJOR_NUM);
  const auto built_with = load_system_icu(std::array{U_ICU_VERSION_MAJOR_NUM});
  ASSERT_TRUE(built_with.has_value());
  EXPECT_EQ(built_with->major_version, U_ICU_VERSION_MAJOR_NUM);
}

TEST(SystemIcu, VersionsThatAreNotInstalledGiveNothing) {
  EXPECT_FALSE(load_system_icu(std::array{1, 999}).has_value());
  EXPECT_FALSE(load_system_icu({}).has_value());
  // A version that is missing is passed over for the next one.
  const auto found = load_system_icu(std::array{999, U_ICU_VERSION_MAJOR_NUM});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->major_version, U_ICU_VERSION_MAJOR_NUM);
}

TEST(SystemIcu, TheLoadedFunctionsMapHostsAndLowerCase) {
  // IDNA and lower-casing go through the loaded library.
  EXPECT_EQ(detail::unicode_to_ascii("Bücher.Example"), "xn--bcher-kva.example");
  EXPECT_EQ(detail::unicode_to_ascii("xn--a.example"), std::nullopt);
  EXPECT_EQ(to_lower("İSTANBUL ΣΑΣ"), "i̇stanbul σας");
}

// The decoder of base/unicode.h against ICU's own U8_NEXT (the test links ICU): the same code
// point or the same refusal, and the same number of bytes taken, for every sequence of one to
// three bytes and every four-byte sequence whose last bytes are at the edges of the ranges.
void expect_decoded_as_icu_does(const std::string& bytes, std::size_t& mismatches) {
  std::size_t offset = 0;
  const auto ours = next_code_point(bytes, offset);
  int32_t index = 0;
  UChar32 theirs = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), index, static_cast<int32_t>(bytes.size()),
          theirs);
  const bool same = (theirs < 0 ? !ours.has_value() : ours == static_cast<char32_t>(theirs)) &&
                    offset == static_cast<std::size_t>(index);
  if (!same && ++mismatches <= 10) {
    std::string hex;
    for (const char c : bytes) {
      hex += std::to_string(static_cast<std::uint8_t>(c)) + ' ';
    }
    ADD_FAILURE() << "bytes " << hex << "decoded as " << (ours ? int64_t{*ours} : -1) << " taking "
                  << offset << ", ICU " << theirs << " taking " << index;
  }
}

TEST(Utf8Decoding, TakesWhatIcuTakesForEverySequenceUpToThreeBytes) {
  std::size_t mismatches = 0;
  std::string bytes;
  for (int first = 0; first < 256; ++first) {
    bytes.assign(1, static_cast<char>(first));
    expect_decoded_as_icu_does(bytes, mismatches);
    for (int second = 0; second < 256; ++second) {
      bytes.assign({static_cast<char>(first), static_cast<char>(second)});
      expect_decoded_as_icu_does(bytes, mismatches);
      if (first < 0xE0) {
        continue;  // a third byte is never looked at
      }
      for (int third = 0; third < 256; ++third) {
        bytes.assign(
            {static_cast<char>(first), static_cast<char>(second), static_cast<char>(third)});
        expect_decoded_as_icu_does(bytes, mismatches);
      }
    }
  }
  constexpr std::array<int, 8> kEdges = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xBF, 0xC0};
  for (int first = 0xF0; first < 0x100; ++first) {
    for (int second = 0; second < 256; ++second) {
      for (const int third : kEdges) {
        for (const int fourth : kEdges) {
          bytes.assign({static_cast<char>(first), static_cast<char>(second),
                        static_cast<char>(third), static_cast<char>(fourth)});
          expect_decoded_as_icu_does(bytes, mismatches);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

}  // namespace
}  // namespace krt::base
