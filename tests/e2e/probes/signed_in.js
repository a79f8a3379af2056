// A server page that tells what it finds of an earlier visit (its cookie and its local
// storage), then leaves both for the next visit: a sign-in as far as the program can tell.
// Settings: context, the page's name in its report and the value it keeps.

const settings = __SETTINGS__;

(async () => {
  const cookie = document.cookie;
  const stored = localStorage.getItem("who");
  document.cookie = `who=${settings.context}; max-age=86400; path=/`;
  localStorage.setItem("who", settings.context);
  await krtTest.report({context: settings.context, cookie, stored, loaded: location.href});
})();
