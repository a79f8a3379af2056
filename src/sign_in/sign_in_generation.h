#pragma once

#include <atomic>
#include <cstdint>

namespace krt::sign_in {

// Counts the browser sign-ins started in this process, 0 at start. Each sign-in increments it
// once and hands the new value to its callback server; a server whose value is no longer the
// current one belongs to a superseded sign-in and stops. It is the only state the sign-ins
// share, so no lock is needed anywhere.
extern std::atomic<std::uint64_t> sign_in_generation;

}  // namespace krt::sign_in
