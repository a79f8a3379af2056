// The server's page: on its first load it listens, starts a sign-in and moves on to a document
// of the same server that is served sandboxed (/sandboxed); shown again (`?back`) it listens
// and starts another sign-in.
// Settings: start, the sign-in's start address.

const settings = __SETTINGS__;

(async () => {
  const back = location.search === "?back";
  await window.__KRT__.listen("browser-sign-in", message =>
      krtTest.report({context: "event", message}));
  const answer = await krtTest.invoke("sign_in_in_browser", {start: settings.start});
  await krtTest.report({context: "started", back, answer});
  if (!back) location.href = "/sandboxed";
})();
