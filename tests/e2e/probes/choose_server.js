// A server page that calls choose_server and tells whether it was left.

window.addEventListener("pagehide", () => krtTest.beacon({context: "choose", pagehide: location.href}));
(async () => {
  await krtTest.report({context: "choose", loaded: location.href});
  const answer = await krtTest.invoke("choose_server", {});
  krtTest.beacon({context: "choose", answer});
})();
