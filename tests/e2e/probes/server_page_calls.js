// The granted server's own page: open_url and listening, the four setup commands (server_info
// with the list of servers among them), the four of the shelf and the three of the certificate
// it may not call, the bridge's transport rules and unknown names. Each call that is to open
// something, and each request that must not, comes after a key press of the test's ("invoke",
// "fetch", "form", "image"), so that only the bridge's rules can keep it from opening.

(async () => {
  await krtTest.report({context: "server", loaded: location.href, bridge: krtTest.bridgePresent()});
  const refused = await krtTest.callEach(krtTest.tracingCalls("server").filter(call =>
      ["server_info", "set_server", "reset_server", "recent_documents",
       "open_recent_document", "keep_document", "search_documents", "server_certificate", "trust_server_certificate",
       "forget_server_certificate", "forget_server"].includes(call.command)));
  const allowed = {open_url_invalid: await krtTest.invoke("open_url", {url: "example.com"})};
  await krtTest.afterInput("invoke");
  allowed.open_url = await krtTest.invoke("open_url", {url: "https://example.com/allowed/invoke"});
  await krtTest.afterInput("fetch");
  allowed.fetch_open_url =
      await krtTest.postJson("open_url", {url: "https://example.com/allowed/fetch"});
  allowed.listen = await krtTest.listen("browser-sign-in");
  const openUrlBody = JSON.stringify({url: "https://example.com/refused/transport"});
  const transport = {
    without_bridge_header: await krtTest.post("open_url", {
        headers: {"content-type": "application/json"}, body: openUrlBody}),
    bridge_header_not_1: await krtTest.post("open_url", {
        headers: {"x-krt-bridge": "yes", "content-type": "application/json"}, body: openUrlBody}),
    put: await krtTest.post("open_url", {method: "PUT",
        headers: {"x-krt-bridge": "1", "content-type": "application/json"}, body: openUrlBody}),
    get: await krtTest.post("open_url", {method: "GET", headers: {"x-krt-bridge": "1"}}),
  };
  // A form and an image reach the scheme too, without the bridge header: a page of any
  // origin could make them, so they must not run anything.
  const sink = document.createElement("iframe");
  sink.name = "sink";
  document.body.appendChild(sink);
  const form = document.createElement("form");
  Object.assign(form, {method: "POST", action: "krtipc://bridge/open_url", enctype: "text/plain",
                       target: "sink"});
  const field = document.createElement("input");
  Object.assign(field, {type: "hidden", name: '{"url":"https://example.com/refused/form","pad":"',
                        value: '"}'});
  form.appendChild(field);
  document.body.appendChild(form);
  await krtTest.afterInput("form");
  const formAnswered = new Promise(resolve => {
    sink.addEventListener("load", () => resolve("loaded"));
    setTimeout(() => resolve("no load event"), 5000);
  });
  form.submit();
  transport.form = await formAnswered;
  await krtTest.afterInput("image");
  const imageAnswered = new Promise(resolve => {
    const image = new Image();
    image.onload = () => resolve("loaded");
    image.onerror = () => resolve("error");
    image.src = "krtipc://bridge/open_url?url=https%3A%2F%2Fexample.com%2Frefused%2Fimage";
  });
  transport.image = await imageAnswered;
  const unknown = {
    invoke_Server_Info: await krtTest.invoke("Server_Info", {}),
    invoke_no_such_command: await krtTest.invoke("no_such_command", {}),
    fetch_Server_Info: await krtTest.postJson("Server_Info", {}),
  };
  await krtTest.report({context: "server", refused, allowed, transport, unknown});
})();
