#pragma once

#include <string_view>

// The moments of the program's start-up, for a benchmark that shows where the time to the
// first page goes. KRT_STARTUP_TIMELINE names the file they are appended to; without it
// nothing is written and the moments are not even watched.
namespace krt::base {

// Whether KRT_STARTUP_TIMELINE names a file, looked up once per process.
bool startup_timeline_enabled();

// Appends "<step> <microseconds since the epoch>" to the timeline the first time `step` is
// reached; later calls for the same step, and every call without a timeline, do nothing. The
// wall clock makes the lines comparable with what other processes (the page, the harness)
// note. Called on the UI thread only.
void note_startup_step(std::string_view step);

}  // namespace krt::base
