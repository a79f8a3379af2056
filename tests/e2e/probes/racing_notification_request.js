// A page of another site that sends the window to the server and asks for notifications, from
// the same click, a moment later. Shown again afterwards (at /again), it tells what the engine
// now holds for its origin, and the answer the page heard when it was the page that went on
// (none when the server's page sent the window there first).
// Settings: target, where the click sends the window; delayMs, how much later it asks.

const settings = __SETTINGS__;

document.body.style.margin = "0";
if (location.pathname === "/again") {
  const answer = new URLSearchParams(location.search).get("answer");
  krtTest.report({context: "again", permission: Notification.permission, answer});
  if (Notification.permission === "granted") new Notification("Foreign", {body: "from the other site"});
} else {
  const go = document.createElement("button");
  go.textContent = "Go";
  go.style.cssText = "width: 100vw; height: 100vh";
  document.body.append(go);
  krtTest.report({context: "ready"});
  go.addEventListener("click", () => {
    location.href = settings.target;
    setTimeout(async () => {
      const permission = await Notification.requestPermission();
      krtTest.beacon({context: "permission", permission});
      if (permission === "granted") new Notification("Foreign", {body: "from the other site"});
      location.href = "/again?answer=" + encodeURIComponent(permission);
    }, settings.delayMs);
  });
}
