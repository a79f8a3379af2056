// The shelf's page side under measurement, loaded by bench/shelf_page.cpp: the real shelf.js
// fills the section of shelf_page.html with the answer the driver serves at /answer.json.
// window.__KRT__.invoke('recent_documents') resolves with that text parsed, as the bridge's
// does once the answer's text has arrived. Times are taken with performance.now() in ms.
import {fillShelf} from '../shelf/shelf.js';

const language = new URLSearchParams(location.search).get('lang') === 'en' ? 'en' : 'de';
const section = document.getElementById('shelf');
const post = (name) => window.webkit.messageHandlers[name].postMessage(null);
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

async function show() {
  const result = {};
  const asked = performance.now();
  const text = await (await fetch('/answer.json', {cache: 'no-store'})).text();
  const handed = performance.now();
  result.transfer_ms = handed - asked;
  result.text_bytes = text.length;
  window.__KRT__ = {
    invoke: async (command) => {
      if (command !== 'recent_documents') {
        throw new Error(`no command ${command} here`);
      }
      const start = performance.now();
      const answer = JSON.parse(text);
      result.parse_ms = performance.now() - start;
      return answer;
    },
  };
  await fillShelf(section, language);
  const filled = performance.now();
  // The first frame after the list was filled starts with the first callback and has been
  // painted when the second one runs.
  await nextFrame();
  await nextFrame();
  const shown = performance.now();
  result.fill_ms = filled - handed;
  result.frame_ms = shown - filled;
  result.shown_ms = shown - handed;
  const buttons = section.querySelectorAll('ul > li > button.document');
  result.buttons = buttons.length;
  result.first = buttons.length ? buttons[0].querySelector('.name').textContent : null;
  result.last = buttons.length ? buttons[buttons.length - 1].querySelector('.name').textContent
                               : null;
  result.list_height = section.querySelector('ul').getBoundingClientRect().height;
  result.status = section.querySelector('[role="status"]').textContent;
  return result;
}

window.benchShow = () => {
  show().then((result) => {
    window.benchResult = result;
  }, (error) => {
    window.benchResult = {error: String(error)};
  }).finally(() => post('benchDone'));
};
// The page has shown itself (its heading and lead, the fonts they use) before the answer comes,
// as it has while the program lists the cache.
nextFrame().then(nextFrame).then(() => post('benchReady'));
