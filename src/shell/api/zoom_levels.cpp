#include "shell/api/zoom_levels.h"

#include <array>
#include <cmath>

namespace krt::shell {
namespace {

constexpr std::array kSteps = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1,
                               1.2, 1.33, 1.5,  1.7, 2.0, 2.4, 3.0};
// Levels this close count as the same step, so rounding in the engine never skips one.
constexpr double kSameStep = 0.005;

}  // namespace

double zoom_in_from(double current) {
  for (const double step : kSteps) {
    if (step > current + kSameStep) {
      return step;
    }
  }
  return kSteps.back();
}

double zoom_out_from(double current) {
  for (auto step = kSteps.rbegin(); step != kSteps.rend(); ++step) {
    if (*step < current - kSameStep) {
      return *step;
    }
  }
  return kSteps.front();
}

bool is_zoom_level(double level) {
  return std::isfinite(level) && level >= kSteps.front() - kSameStep &&
         level <= kSteps.back() + kSameStep;
}

}  // namespace krt::shell
