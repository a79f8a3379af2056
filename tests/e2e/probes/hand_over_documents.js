// Runs the planned calls of open_document one after the other and reports every answer, then
// opens the sentinel address after the test's key press. A call's body is the file fetched from `source`, sent as an
// ArrayBuffer, as a Uint8Array that views the bytes in the middle of a larger buffer, or as a
// Blob; "json" sends an argument object instead, and "fetch-json" a JSON body straight to the
// bridge's scheme, with the call's headers.
// Settings: plan, the calls; sentinel, the address opened last.

const settings = __SETTINGS__;

(async () => {
  const plan = settings.plan;
  const answers = [];
  for (const call of plan) {
    let bytes = new Uint8Array(0);
    if (call.source) bytes = new Uint8Array(await (await fetch(call.source)).arrayBuffer());
    if (call.body === "json") {
      answers.push(await krtTest.invoke("open_document", {name: "report.pdf"}));
      continue;
    }
    if (call.body === "fetch-json") {
      answers.push(await krtTest.post("open_document", {
          headers: Object.assign({"x-krt-bridge": "1", "content-type": "application/json"},
                                 call.headers),
          body: JSON.stringify({name: "report.pdf"})}));
      continue;
    }
    let body = bytes.buffer;
    if (call.body === "view") {
      const padded = new Uint8Array(bytes.length + 64);
      padded.fill(0x55);
      padded.set(bytes, 32);
      body = padded.subarray(32, 32 + bytes.length);
    } else if (call.body === "blob") {
      body = new Blob([bytes], {type: "application/octet-stream"});
    }
    answers.push(await krtTest.invoke("open_document", body, call.headers));
  }
  await krtTest.afterInput("sentinel");
  const sentinel = await krtTest.invoke("open_url", {url: settings.sentinel});
  await krtTest.report({context: "documents", answers, sentinel});
})();
