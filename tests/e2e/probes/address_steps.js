// A page that changes its address on a key of the test's: "n" steps through addresses of its
// own with the history API and reports once it is at the last. Written as a block, so that it
// can sit beside another probe on the page.
// Settings: steps, how many addresses.
{
  const settings = __SETTINGS__;
  addEventListener("keydown", event => {
    if (event.key !== "n") return;
    for (let step = 1; step <= settings.steps; ++step) history.pushState({}, "", "/step/" + step);
    krtTest.report({context: "stepped", at: location.pathname});
  });
}
