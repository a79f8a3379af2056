"""The pages that the stand-in server serves to the program in the end-to-end tests.

Every page carries the same small inline script, `krtTest`, which calls the program's
command bridge in the ways a page can (through `window.__KRT__` when the program put it
there, and through a direct `fetch` to the bridge's scheme) and reports what it saw as
JSON to a stand-in server's /report. The pages are plain HTML with inline scripts only.
"""

from __future__ import annotations

import json

BRIDGE_URL = "krtipc://bridge/"

# Opened by a page that holds the right to do so, after everything else it tested: once
# the desktop was asked to open it, anything that an earlier call opened would have been
# recorded as well.
SENTINEL_URL = "https://example.com/sentinel"

PROBE_SCRIPT = r"""
const krtTest = (() => {
  const reportUrl = __REPORT_URL__;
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
    return withDeadline(fetch(__BRIDGE_URL__ + command, {method, headers, body}).then(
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

  // The seven commands, each with arguments that would leave a trace if the call ran: an
  // address handed to the desktop, a stored or deleted server file, a stored document, a
  // navigation away from the page. choose_server comes last for the same reason.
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

  return {report, beacon, bridgePresent, invoke, listen, post, postJson, postBytes,
          tracingCalls, callEach};
})();
"""


def page(title: str, script: str, report_url: str, body: str = "") -> str:
    """A complete HTML page with the probe script and `script`, both inline."""
    probe = PROBE_SCRIPT.replace("__REPORT_URL__", json.dumps(report_url)).replace(
        "__BRIDGE_URL__", json.dumps(BRIDGE_URL)
    )
    return (
        "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
        f"<title>{title}</title></head>\n<body>\n{body}\n"
        f"<script>{probe}</script>\n<script>{script}</script>\n</body>\n</html>\n"
    )


def js(value: object) -> str:
    """A Python value as a JavaScript literal."""
    return json.dumps(value)


# -- pages of the permission matrix ---------------------------------------------------------


def refused_caller_page(tag: str, report_url: str, then: str = "") -> str:
    """A page that tries all seven commands and listening, reports, then runs `then`."""
    script = f"""
(async () => {{
  const tag = {js(tag)};
  await krtTest.report({{context: tag, loaded: location.href, origin: self.origin,
                         bridge: krtTest.bridgePresent()}});
  const results = await krtTest.callEach(krtTest.tracingCalls(tag));
  const listen = await krtTest.listen("browser-sign-in");
  await krtTest.report({{context: tag, origin: self.origin, bridge: krtTest.bridgePresent(),
                         results, listen}});
  {then}
}})();
"""
    return page(f"KRT test {tag}", script, report_url)


def frame_host_page(frame_html: str, report_url: str) -> str:
    """A server page holding one frame; when the frame says it is done, the page opens the
    sentinel address through the bridge and reports the answer."""
    script = f"""
window.addEventListener("pagehide", () => krtTest.beacon({{context: "host", pagehide: location.href}}));
window.addEventListener("message", async event => {{
  if (event.data !== "done") return;
  const sentinel = await krtTest.invoke("open_url", {{url: {js(SENTINEL_URL)}}});
  await krtTest.report({{context: "host", sentinel}});
}});
krtTest.report({{context: "host", loaded: location.href, bridge: krtTest.bridgePresent()}});
"""
    return page("KRT test host", script, report_url, body=frame_html)


def sentinel_page(report_url: str) -> str:
    """A server page that only opens the sentinel address and reports the answer."""
    script = f"""
(async () => {{
  const sentinel = await krtTest.invoke("open_url", {{url: {js(SENTINEL_URL)}}});
  await krtTest.report({{context: "sentinel", loaded: location.href, sentinel}});
}})();
"""
    return page("KRT test sentinel", script, report_url)


def server_page_calls(report_url: str) -> str:
    """The granted server's own page: open_url and listening, the three setup commands it
    may not call, the bridge's transport rules and unknown names."""
    script = """
(async () => {
  await krtTest.report({context: "server", loaded: location.href, bridge: krtTest.bridgePresent()});
  const refused = await krtTest.callEach(krtTest.tracingCalls("server").filter(call =>
      ["server_info", "set_server", "reset_server"].includes(call.command)));
  const allowed = {
    open_url_invalid: await krtTest.invoke("open_url", {url: "example.com"}),
    open_url: await krtTest.invoke("open_url", {url: "https://example.com/allowed/invoke"}),
    fetch_open_url: await krtTest.postJson("open_url", {url: "https://example.com/allowed/fetch"}),
    listen: await krtTest.listen("browser-sign-in"),
  };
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
  const formAnswered = new Promise(resolve => {
    sink.addEventListener("load", () => resolve("loaded"));
    setTimeout(() => resolve("no load event"), 5000);
  });
  form.submit();
  const imageAnswered = new Promise(resolve => {
    const image = new Image();
    image.onload = () => resolve("loaded");
    image.onerror = () => resolve("error");
    image.src = "krtipc://bridge/open_url?url=https%3A%2F%2Fexample.com%2Frefused%2Fimage";
  });
  transport.form = await formAnswered;
  transport.image = await imageAnswered;
  const unknown = {
    invoke_Server_Info: await krtTest.invoke("Server_Info", {}),
    invoke_no_such_command: await krtTest.invoke("no_such_command", {}),
    fetch_Server_Info: await krtTest.postJson("Server_Info", {}),
  };
  await krtTest.report({context: "server", refused, allowed, transport, unknown});
})();
"""
    return page("KRT test server page", script, report_url)


def sign_in_and_document_calls(report_url: str) -> str:
    """The granted server's own page calling sign_in_in_browser and open_document with
    arguments that each command refuses at its first check, so nothing else happens."""
    script = """
(async () => {
  const bytes = new TextEncoder().encode("%PDF-1.4 bytes");
  const start = {start: "/api/auth/mobile/start"};
  const answers = {
    sign_in_in_browser: await krtTest.invoke("sign_in_in_browser", start),
    open_document_without_headers: await krtTest.invoke("open_document", bytes, {}),
    open_document_with_json: await krtTest.invoke("open_document", {}),
    fetch_sign_in_in_browser: await krtTest.postJson("sign_in_in_browser", start),
    fetch_open_document_without_headers: await krtTest.postBytes("open_document", bytes, {}),
  };
  await krtTest.report({context: "server", answers});
})();
"""
    return page("KRT test sign-in and documents", script, report_url)


def choose_server_page(report_url: str) -> str:
    """A server page that calls choose_server and tells whether it was left."""
    script = """
window.addEventListener("pagehide", () => krtTest.beacon({context: "choose", pagehide: location.href}));
(async () => {
  await krtTest.report({context: "choose", loaded: location.href});
  const answer = await krtTest.invoke("choose_server", {});
  krtTest.beacon({context: "choose", answer});
})();
"""
    return page("KRT test choose server", script, report_url)


# -- open_url -------------------------------------------------------------------------------


def open_url_page(urls: list[str], report_url: str) -> str:
    """A server page that calls open_url with each address in turn, then without the
    argument and with a number in its place, and reports every answer."""
    script = f"""
(async () => {{
  const answers = [];
  for (const url of {js(urls)}) {{
    answers.push(await krtTest.invoke("open_url", {{url}}));
  }}
  const missing = await krtTest.invoke("open_url", {{}});
  const notAString = await krtTest.invoke("open_url", {{url: 42}});
  await krtTest.report({{context: "open_url", answers, missing, notAString}});
}})();
"""
    return page("KRT test open_url", script, report_url)


# -- new windows ----------------------------------------------------------------------------


def new_window_page(steps: list[dict[str, str]], report_url: str) -> str:
    """A server page that is one big target for clicks. Each click runs the next step:
    "open" calls window.open with the step's address, "link" is a real click on a link with
    target=_blank. The page reports every step and stays where it is."""
    script = f"""
const steps = {js(steps)};
let index = 0;
function advance(extra) {{
  krtTest.report(Object.assign({{context: "new-window", step: index, location: location.href}},
                               steps[index], extra));
  index += 1;
  render();
}}
function render() {{
  document.body.replaceChildren();
  if (index >= steps.length) {{
    document.body.textContent = "done";
    return;
  }}
  const step = steps[index];
  const target = document.createElement(step.kind === "link" ? "a" : "button");
  target.id = "target";
  target.textContent = step.kind + " " + step.url;
  target.style.cssText = "position:fixed;inset:0;display:block;width:100vw;height:100vh;" +
      "margin:0;border:0;background:#def;font:20px sans-serif;";
  if (step.kind === "link") {{
    target.href = step.url;
    target.target = "_blank";
    // The default action (following the link) runs after the listeners; report afterwards.
    target.addEventListener("click", () => setTimeout(() => advance({{}}), 0));
  }} else {{
    target.addEventListener("click", () => {{
      const opened = window.open(step.url);
      advance({{returned: opened === null ? "null" : typeof opened}});
    }});
  }}
  document.body.appendChild(target);
}}
window.addEventListener("load", () => {{
  render();
  requestAnimationFrame(() => krtTest.report({{context: "new-window", ready: location.href,
                                               width: innerWidth, height: innerHeight}}));
}});
"""
    return page("KRT test new windows", script, report_url)
