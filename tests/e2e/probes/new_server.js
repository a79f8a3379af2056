// The new server's page: it may call its commands, starts a sign-in, and tells how long its
// history is (the window keeps none of the old server's pages); then it leads to the old
// server's page, which it can reach only by its address.
// Settings: start, the sign-in's start address; old, the old server's page to go to.

const settings = __SETTINGS__;

(async () => {
  await window.__KRT__.listen("browser-sign-in", message =>
      krtTest.report({context: "new event", message}));
  const answer = await krtTest.invoke("sign_in_in_browser", {start: settings.start});
  await krtTest.report({context: "new", answer, historyLength: history.length});
  location.href = settings.old;
})();
