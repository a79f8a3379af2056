// The granted server's own page calling sign_in_in_browser and open_document with arguments
// that each command refuses at its first check, so nothing else happens.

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
