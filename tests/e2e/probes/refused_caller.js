// A page without the right to call the bridge: it tries all nine commands and listening,
// reports, then tells its parent frame or goes to another address, as its settings say.
// Settings: tag, the page's name in its reports; tellParent, a message posted to the parent
// frame at the end, or null; goTo, an address the page goes to at the end, or null.

const settings = __SETTINGS__;

(async () => {
  const tag = settings.tag;
  await krtTest.report({context: tag, loaded: location.href, origin: self.origin,
                        bridge: krtTest.bridgePresent()});
  const results = await krtTest.callEach(krtTest.tracingCalls(tag));
  const listen = await krtTest.listen("browser-sign-in");
  await krtTest.report({context: tag, origin: self.origin, bridge: krtTest.bridgePresent(),
                        results, listen});
  if (settings.tellParent !== null) parent.postMessage(settings.tellParent, "*");
  if (settings.goTo !== null) location.href = settings.goTo;
})();
