// The server's own error page: it reports that its script runs, with its status and heading.
// Settings: status, the status the page is served with.

const settings = __SETTINGS__;

krtTest.report({context: "error page", status: settings.status, shown: location.href,
                heading: document.querySelector("h1").textContent});
