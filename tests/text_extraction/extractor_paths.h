#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>

#include "text_extraction/extract_text.h"

// The programs of the text extraction tests, built beside them.
namespace krt::testing {

inline const std::filesystem::path kExtractor = KRT_EXTRACTOR;
inline const std::filesystem::path kFakeExtractor = KRT_FAKE_EXTRACTOR;
inline const std::filesystem::path kConfinementProbe = KRT_CONFINEMENT_PROBE;

// Whether the programs were built with AddressSanitizer, which changes what confinement.h
// enforces.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The deadline the tests give a reading: generous for sanitizer builds on a busy machine, and
// still far below the time a hung test would be stopped at.
inline constexpr std::chrono::seconds kTestDeadline{25};

inline krt::text_extraction::ExtractOptions test_options() {
  krt::text_extraction::ExtractOptions options;
  options.deadline = kTestDeadline;
  return options;
}

}  // namespace krt::testing

namespace krt::text_extraction {

// Failures print by name in the tests' messages.
inline void PrintTo(ExtractFailure failure, std::ostream* out) {
  *out << failure_name(failure);
}

}  // namespace krt::text_extraction
