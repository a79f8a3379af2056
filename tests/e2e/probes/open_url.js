// A server page that calls open_url with each address in turn, each after a key press of the
// test's ("url 0", "url 1", ...), then without the argument and with a number in its place,
// and reports every answer.
// Settings: urls, the addresses.

const settings = __SETTINGS__;

(async () => {
  const answers = [];
  for (const [index, url] of settings.urls.entries()) {
    await krtTest.afterInput(`url ${index}`);
    answers.push(await krtTest.invoke("open_url", {url}));
  }
  const missing = await krtTest.invoke("open_url", {});
  const notAString = await krtTest.invoke("open_url", {url: 42});
  await krtTest.report({context: "open_url", answers, missing, notAString});
})();
