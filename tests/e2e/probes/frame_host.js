// A server page holding one frame; when the frame says it is done, the page opens the
// sentinel address through the bridge after the test's key press and reports the answer.
// Settings: sentinel, the address opened.

const settings = __SETTINGS__;

window.addEventListener("pagehide", () => krtTest.beacon({context: "host", pagehide: location.href}));
window.addEventListener("message", async event => {
  if (event.data !== "done") return;
  await krtTest.afterInput("sentinel");
  const sentinel = await krtTest.invoke("open_url", {url: settings.sentinel});
  await krtTest.report({context: "host", sentinel});
});
krtTest.report({context: "host", loaded: location.href, bridge: krtTest.bridgePresent()});
