// What every built-in page of the program shares: the language the program chose for it (the
// page's "lang" query), putting the page's texts in place, and the way back to the server. The
// pages import it as ../common/pages.js, which resolves the same from the source tree and from
// the program's own origin.

export const language = new URLSearchParams(location.search).get('lang') === 'de' ? 'de' : 'en';

// Sets the page's language and gives every element with a data-text attribute the text of that
// name from `texts`, the page's texts in `language`.
export function applyTexts(texts) {
  document.documentElement.lang = language;
  for (const element of document.querySelectorAll('[data-text]')) {
    if (Object.hasOwn(texts, element.dataset.text)) {
      element.textContent = texts[element.dataset.text];
    }
  }
}

// Leaves the page for the chosen server's root page; when the program cannot say which server
// that is, the page is loaded again.
export async function backToServer() {
  try {
    const info = await window.__KRT__.invoke('server_info');
    location.replace(info.origin + '/');
  } catch {
    location.reload();
  }
}
