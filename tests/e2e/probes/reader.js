// The reader's page: it reports the layout width at load and whenever it changes (zooming in
// narrows the page's CSS viewport by the zoom factor), the page shown from the history (and
// whether it was kept in memory for going back), and
// every key the page sees. Ctrl+F is the page's own when its settings say so.
// Settings: ownFind, whether the page handles Ctrl+F itself.

const settings = __SETTINGS__;

const own = settings.ownFind;
krtTest.report({context: "width", width: innerWidth, at: location.pathname});
addEventListener("pageshow", event =>
    krtTest.report({context: "shown", path: location.pathname, kept: event.persisted}));
addEventListener("resize", () => krtTest.report({context: "width", width: innerWidth}));
addEventListener("keydown", event => {
  const mine = own && event.ctrlKey && event.key === "f";
  if (mine) event.preventDefault();
  krtTest.report({context: "key", key: event.key, ctrl: event.ctrlKey, mine});
});
