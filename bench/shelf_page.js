// The shelf's page side under measurement, loaded by bench/shelf_page.cpp: the real shelf.js
// fills the section of shelf_page.html. The driver serves the answer for the whole shelf at
// /answer.json; window.__KRT__.invoke('recent_documents', {offset, limit}) answers with the
// slice of it the call asks for and the shelf's total, handed over as text and parsed here, as
// the bridge does with the program's answer. Making that text stands for the program's side,
// which is measured on its own, so its time is taken out of the page's figures. Times are taken
// with performance.now() in ms.
import {fillShelf} from '../shelf/shelf.js';

const language = new URLSearchParams(location.search).get('lang') === 'en' ? 'en' : 'de';
const section = document.getElementById('shelf');
const list = section.querySelector('ul');
const post = (name) => window.webkit.messageHandlers[name].postMessage(null);
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

// The shelf's program side, as far as the page sees it: whole numbers not below zero, a missing
// offset is 0 and a missing limit 50, anything else is refused as the command refuses it.
function stub(shelf, result) {
  const count = (args, name, otherwise) => {
    const value = args?.[name];
    if (value === undefined) {
      return otherwise;
    }
    if (!Number.isInteger(value) || value < 0) {
      throw new Error('invalid page');
    }
    return value;
  };
  return {
    invoke: async (command, args) => {
      if (command !== 'recent_documents') {
        throw new Error(`no command ${command} here`);
      }
      const made = performance.now();
      const offset = count(args, 'offset', 0);
      const limit = count(args, 'limit', 50);
      result.asked.push({offset, limit});
      const text = JSON.stringify({documents: shelf.documents.slice(offset, offset + limit),
                                   total: shelf.total});
      const handed = performance.now();
      result.answer_ms += handed - made;
      result.answer_bytes.push(text.length);
      const answer = JSON.parse(text);
      result.parse_ms.push(performance.now() - handed);
      return answer;
    },
  };
}

// The entries shown: their number, the first and last names, and the focused entry's name.
function shown(result, key) {
  const buttons = list.querySelectorAll(':scope > li > button.document');
  const name = (button) => button ? button.querySelector('.name').textContent : null;
  const more = section.querySelector('button.more');
  result[key] = {
    buttons: buttons.length,
    first: name(buttons[0]),
    last: name(buttons[buttons.length - 1]),
    focused: document.activeElement?.matches('button.document') ? name(document.activeElement)
                                                                 : null,
    more: more && !more.hidden ? more.textContent : null,
    status: section.querySelector('[role="status"]').textContent,
    list_height: list.getBoundingClientRect().height,
  };
}

// Resolves once `change` has run and the section then changed, which shelf.js does in one go
// when an answer has arrived.
function afterChange(change) {
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      observer.disconnect();
      resolve();
    });
    observer.observe(section, {childList: true, subtree: true, characterData: true,
                               attributes: true});
    change();
  });
}

async function show() {
  const result = {asked: [], answer_ms: 0, answer_bytes: [], parse_ms: []};
  const asked = performance.now();
  const shelf = await (await fetch('/answer.json', {cache: 'no-store'})).json();
  result.transfer_ms = performance.now() - asked;
  result.total = shelf.total;
  window.__KRT__ = stub(shelf, result);

  // The first answer: from handing the list to the page to the first entries painted. The
  // first frame after the list was filled starts with the first callback and has been painted
  // when the second one runs.
  const start = performance.now();
  await fillShelf(section, language);
  const filled = performance.now();
  await nextFrame();
  await nextFrame();
  const painted = performance.now();
  result.first_answer_ms = result.answer_ms;
  result.fill_ms = filled - start - result.answer_ms;
  result.frame_ms = painted - filled;
  result.shown_ms = painted - start - result.answer_ms;
  shown(result, 'first');

  // "Show more", once the first entries have settled: from the click to the next entries
  // appended and painted.
  await nextFrame();
  await nextFrame();
  const more = section.querySelector('button.more');
  if (!more || more.hidden) {
    result.more_ms = null;
    return result;
  }
  const clicked = performance.now();
  await afterChange(() => more.click());
  const appended = performance.now();
  await nextFrame();
  await nextFrame();
  const morePainted = performance.now();
  const moreAnswer = result.answer_ms - result.first_answer_ms;
  result.more_fill_ms = appended - clicked - moreAnswer;
  result.more_frame_ms = morePainted - appended;
  result.more_ms = morePainted - clicked - moreAnswer;
  shown(result, 'after_more');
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
// as it has while it waits for the program's answer.
nextFrame().then(nextFrame).then(() => post('benchReady'));
