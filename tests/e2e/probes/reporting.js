// A server page that reports that it loaded, then goes on to another address if its settings
// name one.
// Settings: context, the page's name in its report; goTo, an address, or null.

const settings = __SETTINGS__;

(async () => {
  await krtTest.report({context: settings.context, loaded: location.href});
  if (settings.goTo !== null) location.assign(settings.goTo);
})();
