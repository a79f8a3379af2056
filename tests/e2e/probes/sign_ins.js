// Listens first, then starts every sign-in in turn and reports the answers, then opens the
// sentinel address; every event that reaches the page is reported as it came. The first
// sign-in is the one the page may start at load; every later one, and the sentinel, comes
// after a key press of the test's ("start 1", "start 2", ..., "sentinel").
// Settings: starts, the start addresses; sentinel, the address opened last.

const settings = __SETTINGS__;

(async () => {
  let listening;
  try {
    await window.__KRT__.listen("browser-sign-in", message =>
        krtTest.report({context: "event", message}));
    listening = "listening";
  } catch (error) {
    listening = {failed: String(error)};
  }
  const answers = [];
  for (const [index, start] of settings.starts.entries()) {
    if (index > 0) await krtTest.afterInput(`start ${index}`);
    answers.push(await krtTest.invoke("sign_in_in_browser", {start}));
  }
  await krtTest.afterInput("sentinel");
  const sentinel = await krtTest.invoke("open_url", {url: settings.sentinel});
  await krtTest.report({context: "sign-in", listening, answers, sentinel});
})();
