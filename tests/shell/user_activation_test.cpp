/*
 * Checks how long and how often a user's input or a page load entitles a window to open something
 * outside or to start a sign-in. Each case is a list of steps, made by small builders and played
 * in order against one UserActivations object. The object reads its time from a variable that the
 * test moves, so seconds pass without waiting. Only the Take steps are checked; the others change
 * the state that later ones depend on.
 */
#include "shell/user_activation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace krt::shell {
namespace {

using std::chrono::milliseconds;

// One thing that happens to a window at a time on the test's clock, in milliseconds.
struct Step {
  // Input, PageLoad and Forget change what a window may do. Take asks for a use and spends it when
  // allowed, so asking twice is not the same as asking once.
  enum class Kind { Input, PageLoad, Forget, Take };
  Kind kind;
  int at_ms;
  std::string window;
  ActivationUse use;
  bool allowed;  // what a Take must answer
};

Step input(int at_ms, std::string window = "main") {
  // The use and the answer are placeholders here and in the next two builders, as they are read
  // for Take steps alone.
  return {Step::Kind::Input, at_ms, std::move(window), ActivationUse::OpenOutside, false};
}
Step page_load(int at_ms) {
  return {Step::Kind::PageLoad, at_ms, "main", ActivationUse::OpenOutside, false};
}
Step forget(int at_ms) {
  return {Step::Kind::Forget, at_ms, "main", ActivationUse::OpenOutside, false};
}
Step opening(int at_ms, bool allowed, std::string window = "main") {
  return {Step::Kind::Take, at_ms, std::move(window), ActivationUse::OpenOutside, allowed};
}
Step sign_in(int at_ms, bool allowed) {
  return {Step::Kind::Take, at_ms, "main", ActivationUse::SignIn, allowed};
}

// Inputs and loads are separate allowances. A sign-in spends the one from the load first: after
// load, input and sign-in, an opening still succeeds, and the next opening fails. An opening never
// draws on the load. The limit includes its end, so an input at 0 serves at 5000 ms but not at
// 5001, whereas the allowance from a load still holds at 60000 ms.
TEST(UserActivations, EachInputAllowsOneOpeningForFiveSecondsAndEachLoadOneSignIn) {
  struct {
    std::string_view name;
    std::vector<Step> steps;
  } cases[] = {
      {"a window that never had an input opens nothing", {opening(0, false), sign_in(1, false)}},
      {"a loaded page without an input opens nothing", {page_load(0), opening(10, false)}},
      {"an input allows one opening",
       {page_load(0), input(100), opening(200, true), opening(300, false)}},
      {"inputs do not pile up",
       {page_load(0), input(100), input(200), opening(300, true), opening(400, false)}},
      {"the next input allows the next opening",
       {input(0), opening(1, true), input(2), opening(3, true), opening(4, false)}},
      {"an input five seconds old still counts", {input(0), opening(5000, true)}},
      {"an input older than five seconds is refused", {input(0), opening(5001, false)}},
      {"a refused old input is gone for good",
       {input(0), opening(6000, false), opening(6001, false)}},
      {"a page load drops the input the page before had",
       {page_load(0), input(10), page_load(20), opening(30, false)}},
      {"an input after the load counts", {page_load(0), input(10), opening(20, true)}},
      {"the page may start one sign-in after its load without an input",
       {page_load(0), sign_in(5, true), sign_in(6, false)}},
      {"the sign-in of the load does not wear off", {page_load(0), sign_in(60'000, true)}},
      {"the next load allows the next sign-in",
       {page_load(0), sign_in(1, true), page_load(2), sign_in(3, true), sign_in(4, false)}},
      {"no sign-in without an input before the first load", {sign_in(0, false)}},
      {"opening a link does not use the sign-in of the load",
       {page_load(0), opening(1, false), sign_in(2, true)}},
      {"a sign-in after the one of the load uses an input",
       {page_load(0), sign_in(1, true), input(2), sign_in(3, true), sign_in(4, false)}},
      {"the sign-in of the load leaves the input for an opening",
       {page_load(0), input(1), sign_in(2, true), opening(3, true), opening(4, false)}},
      {"an input in one window allows nothing in another",
       {input(0, "main"), opening(1, false, "other"), opening(2, true, "main")}},
      {"a closed window forgets its input", {input(0), forget(1), opening(2, false)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock starts well away from its zero point, so a step at 0 ms is an ordinary time and
    // not a default time_point.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    const auto start = now;
    // The lambda holds a reference to now, so now must be declared first and each later assignment
    // is seen by the object at once.
    UserActivations activations([&now] { return now; });
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // Step times count from the start of the case, not from the step before. The clock must be
      // moved before the step is played, because the object takes the time during the call.
      now = start + milliseconds(step.at_ms);
      switch (step.kind) {
        case Step::Kind::Input:
          activations.note_input(step.window);
          break;
        case Step::Kind::PageLoad:
          activations.note_page_load(step.window);
          break;
        case Step::Kind::Forget:
          activations.forget(step.window);
          break;
        case Step::Kind::Take:
          EXPECT_EQ(activations.take(step.window, step.use), step.allowed) << "step " << i;
          break;
      }
    }
  }
}

}  // namespace
}  // namespace krt::shell
