// The shelf: the documents kept on this computer, listed by the program and opened with the
// desktop's apps, also while the server cannot be reached. Shared by the failure page and the
// recent documents page. The program lists the documents of every server, grouped by server
// with the chosen server first, and names each entry by its server and the ids it listed; the
// page never sees a path.

const TEXTS = {
  de: {
    title: 'Zuletzt geöffnete Dokumente',
    empty: 'Auf diesem Computer sind noch keine Dokumente gespeichert.',
    loading: 'Dokumente werden gesucht …',
    today: 'heute {time}',
    yesterday: 'gestern',
    gone: 'Dieses Dokument ist nicht mehr auf diesem Computer. Öffnen Sie es erneut aus KRT.',
    notOpened: 'Das Dokument konnte nicht geöffnet werden.',
    listFailed: 'Die gespeicherten Dokumente konnten nicht gelesen werden.',
    more: 'Weitere anzeigen ({count})',
    keep: 'Auf diesem Computer behalten',
    keepName: '{name} auf diesem Computer behalten',
    kept: 'behalten',
    keepFailed: 'Das Dokument konnte nicht behalten werden.',
    usage: 'Auf diesem Computer: {total}, davon {kept} behalten (höchstens {limit}).',
    search: 'Dokumente durchsuchen',
    noResults: 'Kein Dokument enthält „{query}“.',
    indexing: 'Die Dokumente werden noch erfasst; es kann mehr Treffer geben.',
    searchFailed: 'Die Suche ist fehlgeschlagen.',
    overLimit: 'Die behaltenen Dokumente allein brauchen mehr als die {limit}, die der Speicher halten soll. Geben Sie eines frei, damit neue Dokumente Platz haben.',
  },
  en: {
    title: 'Recent documents',
    empty: 'No documents are kept on this computer yet.',
    loading: 'Looking for documents …',
    today: 'today {time}',
    yesterday: 'yesterday',
    gone: 'This document is no longer on this computer. Open it from KRT again.',
    notOpened: 'The document could not be opened.',
    listFailed: 'The documents kept on this computer could not be read.',
    more: 'Show more ({count})',
    keep: 'Keep on this computer',
    keepName: 'Keep {name} on this computer',
    kept: 'kept',
    keepFailed: 'The document could not be kept.',
    usage: 'On this computer: {total}, {kept} of it kept (at most {limit}).',
    search: 'Search documents',
    noResults: 'No document holds “{query}”.',
    indexing: 'The documents are still being indexed; there may be more results.',
    searchFailed: 'The search failed.',
    overLimit: 'The kept documents alone take more than the {limit} the cache is to hold. Release one to make room for new documents.',
  },
};

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

// Entries asked for at a time: the newest come at once however large the cache is.
const PAGE = 50;
// The error open_recent_document answers with for an entry that is no longer in the cache
// (kNoSuchDocument of documents/document_shelf.h).
const NO_SUCH_DOCUMENT = 'no such document';

export function shelfTexts(language) {
  return TEXTS[language === 'de' ? 'de' : 'en'];
}

// The sizes and times of one list, written with formatters made once.
function formats(language, texts) {
  const whole = new Intl.NumberFormat(language, {maximumFractionDigits: 0});
  const tenths = new Intl.NumberFormat(language, {maximumFractionDigits: 1});
  const clock = new Intl.DateTimeFormat(language, {hour: '2-digit', minute: '2-digit',
                                                   hourCycle: 'h23'});
  const date = new Intl.DateTimeFormat(language, {year: 'numeric', month: 'short',
                                                  day: 'numeric'});
  const today = new Date();
  today.setHours(0, 0, 0, 0);
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  return {
    size(bytes) {
      let value = bytes;
      let unit = 0;
      while (value >= 1000 && unit < UNITS.length - 1) {
        value /= 1000;
        unit += 1;
      }
      return `${(unit === 0 || value >= 10 ? whole : tenths).format(value)} ${UNITS[unit]}`;
    },
    // "today 09:12", "yesterday", or the date.
    opened(milliseconds) {
      if (milliseconds >= today.getTime()) {
        return texts.today.replace('{time}', clock.format(milliseconds));
      }
      if (milliseconds >= yesterday.getTime()) {
        return texts.yesterday;
      }
      return date.format(milliseconds);
    },
  };
}

// The heading of one server's documents: its address as the reader typed it, without the
// "https://" every server has.
function serverHeading(server) {
  const item = window.document.createElement('li');
  item.className = 'server';
  item.setAttribute('role', 'heading');
  item.setAttribute('aria-level', '3');
  item.textContent = server.startsWith('https://') ? server.slice('https://'.length) : server;
  return item;
}

// The entry of one document: a button that opens it, and a switch that keeps it on this
// computer (pressed while kept).
function entry(document, format, texts, onOpen, onKeep) {
  const item = window.document.createElement('li');
  item.className = 'entry';
  const button = window.document.createElement('button');
  button.type = 'button';
  button.className = 'document';
  const name = window.document.createElement('span');
  name.className = 'name';
  name.textContent = document.name;
  const details = window.document.createElement('span');
  details.className = 'details';
  const describe = () => {
    details.textContent = `${format.size(document.size)} · ${format.opened(document.opened)}` +
        (document.kept ? ` · ${texts.kept}` : '');
    button.setAttribute('aria-label', `${document.name}, ${details.textContent}`);
  };
  describe();
  button.append(name, details);
  button.addEventListener('click', () => onOpen(document));
  const keep = window.document.createElement('button');
  keep.type = 'button';
  keep.className = 'secondary keep';
  keep.textContent = texts.keep;
  keep.setAttribute('aria-label', texts.keepName.replace('{name}', document.name));
  keep.setAttribute('aria-pressed', String(document.kept === true));
  keep.addEventListener('click', async () => {
    keep.disabled = true;
    const kept = await onKeep(document, !document.kept);
    if (kept !== null) {
      document.kept = kept;
      keep.setAttribute('aria-pressed', String(kept));
      describe();
    }
    keep.disabled = false;
  });
  item.append(button, keep);
  return item;
}

// Text pieces, the matching ones marked: the program hands excerpts over as pieces, never as
// markup, and they become text here.
function pieces(parts) {
  const fragment = window.document.createDocumentFragment();
  for (const part of parts) {
    if (part.match) {
      const mark = window.document.createElement('mark');
      mark.textContent = part.text;
      fragment.append(mark);
    } else {
      fragment.append(part.text);
    }
  }
  return fragment;
}

function result(found, onOpen) {
  const item = window.document.createElement('li');
  const button = window.document.createElement('button');
  button.type = 'button';
  button.className = 'document result';
  const name = window.document.createElement('span');
  name.className = 'name';
  name.append(pieces(found.name));
  const excerpt = window.document.createElement('span');
  excerpt.className = 'excerpt';
  excerpt.append(pieces(found.excerpt));
  button.append(name, excerpt);
  const text = (parts) => parts.map((part) => part.text).join('');
  button.setAttribute('aria-label', found.excerpt.length > 0
    ? `${text(found.name)}: ${text(found.excerpt)}` : text(found.name));
  button.addEventListener('click', () => onOpen(found));
  item.append(button);
  return item;
}

// The search field above the shelf: results come as the reader types, and Enter opens the
// first one. While the field holds words the results take the shelf's place.
function searchField(section, texts, open, list, more, status) {
  const field = window.document.createElement('input');
  field.type = 'search';
  field.className = 'search';
  field.placeholder = texts.search;
  field.setAttribute('aria-label', texts.search);
  field.autocomplete = 'off';
  const results = window.document.createElement('ul');
  results.className = 'results';
  results.hidden = true;
  section.insertBefore(field, list);
  section.insertBefore(results, list);
  let asked = 0;
  let first = null;
  field.addEventListener('input', async () => {
    const query = field.value;
    const number = ++asked;
    if (query.trim() === '') {
      results.hidden = true;
      results.replaceChildren();
      list.hidden = false;
      more.hidden = more.dataset.left === '0';
      status.textContent = '';
      first = null;
      return;
    }
    let answer;
    try {
      answer = await window.__KRT__.invoke('search_documents', {query});
    } catch {
      if (number === asked) status.textContent = texts.searchFailed;
      return;
    }
    // Only the answer to what the field holds now counts.
    if (number !== asked) return;
    list.hidden = true;
    more.hidden = true;
    results.replaceChildren(...answer.results.map((found) => result(found, open)));
    results.hidden = false;
    first = answer.results[0] ?? null;
    status.textContent = answer.results.length === 0
      ? texts.noResults.replace('{query}', query.trim())
      : (answer.indexing ? texts.indexing : '');
  });
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && first) {
      event.preventDefault();
      open(first);
    }
  });
  return field;
}

// Fills `section` (holding a heading, a list and a status line, see the pages) with the cached
// documents, newest first, under a search field (focused when `focusSearch`). Shows the section at once and the entries as soon as the program
// has listed them; more follow on request.
export async function fillShelf(section, language, {focusSearch = false} = {}) {
  const texts = shelfTexts(language);
  const format = formats(language, texts);
  const heading = section.querySelector('h2');
  const list = section.querySelector('ul');
  const status = section.querySelector('[role="status"]');
  if (heading) {
    heading.textContent = texts.title;
  }
  status.textContent = texts.loading;
  section.hidden = false;
  const open = async (document) => {
    status.textContent = '';
    try {
      await window.__KRT__.invoke('open_recent_document', {server: document.server,
                                                           document: document.document,
                                                           version: document.version});
    } catch (error) {
      status.textContent = error === NO_SUCH_DOCUMENT ? texts.gone : texts.notOpened;
    }
  };
  const keep = async (document, wanted) => {
    status.textContent = '';
    try {
      const answer = await window.__KRT__.invoke('keep_document', {server: document.server,
                                                                   document: document.document,
                                                                   keep: wanted});
      return answer.kept;
    } catch (error) {
      status.textContent = error === NO_SUCH_DOCUMENT ? texts.gone : texts.keepFailed;
      return null;
    }
  };
  const usage = window.document.createElement('p');
  usage.className = 'usage';
  usage.hidden = true;
  section.insertBefore(usage, status);
  const showUsage = (held) => {
    if (!held || !held.limit) return;
    const sizes = {total: format.size(held.total), kept: format.size(held.kept),
                   limit: format.size(held.limit)};
    const text = held.kept > held.limit ? texts.overLimit : texts.usage;
    usage.textContent = text.replace(/\{(total|kept|limit)\}/g, (_, name) => sizes[name]);
    usage.hidden = false;
  };
  const more = window.document.createElement('button');
  more.type = 'button';
  more.className = 'secondary more';
  more.hidden = true;
  section.insertBefore(more, status);

  const field = searchField(section, texts, open, list, more, status);
  if (focusSearch) {
    field.focus();
  }

  let shown = 0;
  let lastServer = null;
  const append = (answer) => {
    const entries = window.document.createDocumentFragment();
    for (const document of answer.documents) {
      if (document.server !== lastServer) {
        entries.append(serverHeading(document.server));
        lastServer = document.server;
      }
      const item = entry(document, format, texts, open, keep);
      item.dataset.key = JSON.stringify([document.server, document.document]);
      entries.append(item);
    }
    showUsage(answer.usage);
    list.append(entries);
    shown += answer.documents.length;
  };
  // Right at start the program answers with the list its last run left, while it reads the
  // cache; the entries it shows once that reading is done take their place, the focused one
  // keeping the focus where it is still listed.
  const settle = async (count) => {
    let answer;
    try {
      answer = await window.__KRT__.invoke('recent_documents',
                                           {offset: 0, limit: count, settled: true});
    } catch {
      return;
    }
    const focused = window.document.activeElement?.closest?.('li.entry')?.dataset.key;
    list.replaceChildren();
    shown = 0;
    lastServer = null;
    append(answer);
    finish(answer, true);
    if (focused) {
      const again = [...list.querySelectorAll('li.entry')].find((item) => item.dataset.key === focused);
      again?.querySelector('button.document')?.focus();
    }
  };
  const finish = (answer, first) => {
    status.textContent = answer.total === 0 ? texts.empty : '';
    const left = answer.total - shown;
    const hasMore = left > 0 && answer.documents.length > 0;
    more.dataset.left = hasMore ? String(left) : '0';
    more.hidden = !hasMore || list.hidden;
    more.textContent = texts.more.replace('{count}', String(left));
    if (!first && answer.documents.length > 0) {
      list.querySelectorAll('button.document')[shown - answer.documents.length].focus();
    }
  };
  const showNext = async () => {
    let answer;
    try {
      answer = await window.__KRT__.invoke('recent_documents', {offset: shown, limit: PAGE});
    } catch {
      status.textContent = texts.listFailed;
      return;
    }
    const first = shown === 0;
    append(answer);
    finish(answer, first);
    if (answer.provisional) {
      await settle(Math.max(shown, PAGE));
    }
  };
  more.addEventListener('click', showNext);
  await showNext();
}
