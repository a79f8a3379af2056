// A server page that tries to open links without the user. At load it calls open_url fifty
// times in a loop, then clicks its own button and sends itself a key press from the script;
// both handlers call open_url as well. Afterwards each real click on the button and each real
// key press calls open_url `times` times at once. Every round reports its addresses and
// answers as {context: "opening", via, urls, answers}.
// Settings: times, the calls of each handler; base, the beginning of every address.

const settings = __SETTINGS__;

let round = 0;

async function openMany(via, count) {
  round += 1;
  const urls = [];
  for (let i = 0; i < count; i += 1) urls.push(`${settings.base}${via}/${round}/${i}`);
  const answers = await Promise.all(urls.map(url => krtTest.invoke("open_url", {url})));
  await krtTest.report({context: "opening", via, urls, answers});
}

const button = document.getElementById("open");
button.addEventListener("click", event =>
  openMany(event.isTrusted ? "click" : "script click", settings.times));
addEventListener("keydown", event =>
  openMany(event.isTrusted ? "key" : "script key", settings.times));

(async () => {
  await openMany("load", 50);
  button.click();
  document.body.dispatchEvent(new KeyboardEvent("keydown", {key: "k", bubbles: true}));
})();
