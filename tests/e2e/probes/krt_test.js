// krtTest: what every test page carries. It calls the program's command bridge in the ways a
// page can (through `window.__KRT__` when the program put it there, and through a direct
// `fetch` to the bridge's scheme) and reports what it saw as JSON to a stand-in server.
// Settings: reportUrl, the stand-in server's /report; bridgeUrl, the bridge's address.

const krtTest = ((settings) => {
  const reportUrl = settings.reportUrl;
  const answerTimeoutMs = 20000;

  // text/plain keeps the report a simple request, so that frames of other origins and
  // sandboxed frames can report without a preflight.
  function report(value) {
    return fetch(reportUrl, {
      method: "POST",
      headers: {"content-type": "text/plain"},
      body: JSON.stringify(value),
      keepalive: true,
    }).catch(() => {});
  }

  // For the last words of a page that is going away.
  function beacon(value) {
    navigator.sendBeacon(reportUrl, JSON.stringify(value));
  }

  // Resolves once the user pressed a key in the page. The page tells the test that it waits
  // (a report {context: "input wanted", input: label}, which desktop_input.give_input answers
  // with a real key press); the listener is in place before the report leaves, so no press
  // is missed. The program notes the press before the page sees it, so the call the page makes
  // next has the user's input to open something with.
  function afterInput(label) {
    const pressed = new Promise(resolve =>
      addEventListener("keydown", () => resolve(), {once: true, capture: true}));
    return report({context: "input wanted", input: label}).then(() => pressed);
  }

  function describeError(error) {
    return typeof error === "string" ? error : {type: typeof error, text: String(error)};
  }

  function withDeadline(promise) {
    const late = new Promise(resolve =>
      setTimeout(() => resolve({outcome: "no answer"}), answerTimeoutMs));
    return Promise.race([promise, late]);
  }

  function settle(promise) {
    return withDeadline(Promise.resolve(promise).then(
      value => ({outcome: "resolved", value: value === undefined ? "(undefined)" : value}),
      error => ({outcome: "rejected", error: describeError(error)})));
  }

  function bridgePresent() {
    return typeof window.__KRT__ === "object" && window.__KRT__ !== null &&
        typeof window.__KRT__.invoke === "function";
  }

  function invoke(command, args, headers) {
    if (!bridgePresent()) return Promise.resolve({outcome: "no bridge"});
    try {
      return settle(headers === undefined ? window.__KRT__.invoke(command, args)
                                          : window.__KRT__.invoke(command, args, headers));
    } catch (error) {
      return Promise.resolve({outcome: "threw", error: describeError(error)});
    }
  }

  function listen(event) {
    if (!bridgePresent() || typeof window.__KRT__.listen !== "function") {
      return Promise.resolve({outcome: "no bridge"});
    }
    let call;
    try {
      call = Promise.resolve(window.__KRT__.listen(event, () => {}));
    } catch (error) {
      return Promise.resolve({outcome: "threw", error: describeError(error)});
    }
    return settle(call.then(async unlisten => {
      if (typeof unlisten !== "function") return {unlisten: typeof unlisten};
      let unlistened = "done";
      try {
        await unlisten();
      } catch (error) {
        unlistened = describeError(error);
      }
      return {unlisten: "function", unlistened};
    }));
  }

  function post(command, {method = "POST", headers = {}, body} = {}) {
    return withDeadline(fetch(settings.bridgeUrl + command, {method, headers, body}).then(
      async response => ({outcome: "answered", status: response.status, body: await response.text()}),
      error => ({outcome: "network error", error: String(error)})));
  }

  function postJson(command, args) {
    return post(command, {
      headers: {"x-krt-bridge": "1", "content-type": "application/json"},
      body: JSON.stringify(args),
    });
  }

  function postBytes(command, bytes, headers) {
    return post(command, {
      headers: Object.assign({"x-krt-bridge": "1", "content-type": "application/octet-stream"},
                             headers),
      body: bytes,
    });
  }

  // The fifteen commands, each with arguments that would leave a trace if the call ran: an
  // address handed to the desktop, a stored or deleted server file, a stored document, a
  // listing of the cached ones, a cached document opened ("shelved-1"/"1" when a test put
  // one there), kept or searched for, a trusted certificate described, asked about or forgotten, the list of
  // servers read (server_info) or a server removed after a question, a navigation away from
  // the page. choose_server comes last for the same reason.
  function tracingCalls(tag) {
    return [
      {command: "server_info", args: {}},
      {command: "set_server", args: {url: "https://example.net"}},
      {command: "reset_server", args: {}},
      {command: "open_url", args: {url: "https://example.com/refused/" + tag}},
      {command: "sign_in_in_browser",
       args: {start: "https://example.com/api/auth/mobile/start?refused=" + tag}},
      {command: "open_document", bytes: new TextEncoder().encode("%PDF-1.4 refused " + tag),
       headers: {"x-krt-document": "refused-" + tag, "x-krt-version": "1",
                 "x-krt-file-name": "refused-" + tag + ".pdf"}},
      {command: "recent_documents", args: {}},
      {command: "open_recent_document",
       args: {server: location.origin, document: "shelved-1", version: "1"}},
      {command: "keep_document",
       args: {server: location.origin, document: "shelved-1", keep: true}},
      {command: "search_documents", args: {query: "shelved"}},
      {command: "server_certificate", args: {}},
      {command: "trust_server_certificate", args: {sha256: "00"}},
      {command: "forget_server_certificate", args: {}},
      {command: "forget_server", args: {url: "https://example.net"}},
      {command: "choose_server", args: {}},
    ];
  }

  // Runs the calls one after the other, each through __KRT__ and through a direct fetch.
  async function callEach(calls) {
    const viaInvoke = {};
    const viaFetch = {};
    for (const call of calls) {
      viaInvoke[call.command] = call.bytes
          ? await invoke(call.command, call.bytes, call.headers)
          : await invoke(call.command, call.args);
      viaFetch[call.command] = call.bytes
          ? await postBytes(call.command, call.bytes, call.headers)
          : await postJson(call.command, call.args);
    }
    return {invoke: viaInvoke, fetch: viaFetch};
  }

  return {report, beacon, afterInput, bridgePresent, invoke, listen, post, postJson, postBytes,
          tracingCalls, callEach};
})(__SETTINGS__);
