// The new server's page: it may call its commands, starts a sign-in, and goes back through the
// history to the old server's page.
// Settings: start, the sign-in's start address.

const settings = __SETTINGS__;

(async () => {
  await window.__KRT__.listen("browser-sign-in", message =>
      krtTest.report({context: "new event", message}));
  const answer = await krtTest.invoke("sign_in_in_browser", {start: settings.start});
  await krtTest.report({context: "new", answer});
  history.go(-2);
})();
