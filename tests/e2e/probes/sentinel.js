// A server page that only opens the sentinel address, after the test's key press, and reports
// the answer.
// Settings: sentinel, the address opened.

const settings = __SETTINGS__;

(async () => {
  await krtTest.afterInput("sentinel");
  const sentinel = await krtTest.invoke("open_url", {url: settings.sentinel});
  await krtTest.report({context: "sentinel", loaded: location.href, sentinel});
})();
