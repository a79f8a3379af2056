// A server page that starts fifty sign-ins in a loop at load, reports the answers as
// {context: "signing in", load, answers}, and loads itself once more to do the same again.
// After the second round it opens the sentinel address once the test pressed a key.
// Settings: start, the sign-in's start address; sentinel, the address opened last.

const settings = __SETTINGS__;

(async () => {
  const load = sessionStorage.getItem("loaded") === null ? 1 : 2;
  sessionStorage.setItem("loaded", "yes");
  const answers = [];
  for (let i = 0; i < 50; i += 1) {
    answers.push(await krtTest.invoke("sign_in_in_browser", {start: settings.start}));
  }
  await krtTest.report({context: "signing in", load, answers});
  if (load === 1) {
    location.reload();
    return;
  }
  await krtTest.afterInput("sentinel");
  const sentinel = await krtTest.invoke("open_url", {url: settings.sentinel});
  await krtTest.report({context: "signing in", sentinel});
})();
