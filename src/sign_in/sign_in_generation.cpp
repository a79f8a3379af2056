/*
 * Holds the counter's one definition, constant-initialized before any thread starts.
 */
#include "sign_in/sign_in_generation.h"

namespace krt::sign_in {

std::atomic<std::uint64_t> sign_in_generation{0};

}  // namespace krt::sign_in
