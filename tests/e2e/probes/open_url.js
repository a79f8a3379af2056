// A server page that calls open_url with each address in turn, then without the argument and
// with a number in its place, and reports every answer.
// Settings: urls, the addresses.

const settings = __SETTINGS__;

(async () => {
  const answers = [];
  for (const url of settings.urls) {
    answers.push(await krtTest.invoke("open_url", {url}));
  }
  const missing = await krtTest.invoke("open_url", {});
  const notAString = await krtTest.invoke("open_url", {url: 42});
  await krtTest.report({context: "open_url", answers, missing, notAString});
})();
