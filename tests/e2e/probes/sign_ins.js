// Listens first, then starts every sign-in in turn and reports the answers, then opens the
// sentinel address; every event that reaches the page is reported as it came.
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
  for (const start of settings.starts) {
    answers.push(await krtTest.invoke("sign_in_in_browser", {start}));
  }
  const sentinel = await krtTest.invoke("open_url", {url: settings.sentinel});
  await krtTest.report({context: "sign-in", listening, answers, sentinel});
})();
