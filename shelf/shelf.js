// The shelf: the documents kept on this computer, listed by the program and opened with the
// desktop's apps, also while the server cannot be reached. Shared by the failure page and the
// recent documents page. The program names each entry by the ids it listed; the page never
// sees a path.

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
  },
};

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function shelfTexts(language) {
  return TEXTS[language === 'de' ? 'de' : 'en'];
}

function formatSize(bytes, language) {
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = unit === 0 || value >= 10 ? 0 : 1;
  const number = new Intl.NumberFormat(language, {maximumFractionDigits: digits}).format(value);
  return `${number} ${UNITS[unit]}`;
}

function startOfDay(time) {
  const day = new Date(time);
  day.setHours(0, 0, 0, 0);
  return day.getTime();
}

// "today 09:12", "yesterday", or the date.
function formatOpened(milliseconds, language, texts, now = Date.now()) {
  const opened = new Date(milliseconds);
  const today = startOfDay(now);
  const day = startOfDay(milliseconds);
  if (day === today) {
    const time = opened.toLocaleTimeString(language,
                                           {hour: '2-digit', minute: '2-digit', hourCycle: 'h23'});
    return texts.today.replace('{time}', time);
  }
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) {
    return texts.yesterday;
  }
  return opened.toLocaleDateString(language, {year: 'numeric', month: 'short', day: 'numeric'});
}

function entry(document, language, texts, onOpen) {
  const item = window.document.createElement('li');
  const button = window.document.createElement('button');
  button.type = 'button';
  button.className = 'document';
  const name = window.document.createElement('span');
  name.className = 'name';
  name.textContent = document.name;
  const details = window.document.createElement('span');
  details.className = 'details';
  details.textContent =
      `${formatSize(document.size, language)} · ${formatOpened(document.opened, language, texts)}`;
  button.append(name, details);
  button.setAttribute('aria-label', `${document.name}, ${details.textContent}`);
  button.addEventListener('click', () => onOpen(document));
  item.append(button);
  return item;
}

// Fills `section` (holding a heading, a list and a status line, see the pages) with the cached
// documents, newest first. Shows the section at once and the entries as soon as the program
// has listed them.
export async function fillShelf(section, language) {
  const texts = shelfTexts(language);
  const heading = section.querySelector('h2');
  const list = section.querySelector('ul');
  const status = section.querySelector('[role="status"]');
  if (heading) {
    heading.textContent = texts.title;
  }
  status.textContent = texts.loading;
  section.hidden = false;
  let documents;
  try {
    documents = (await window.__KRT__.invoke('recent_documents')).documents;
  } catch {
    status.textContent = texts.listFailed;
    return;
  }
  if (documents.length === 0) {
    status.textContent = texts.empty;
    return;
  }
  status.textContent = '';
  const open = async (document) => {
    status.textContent = '';
    try {
      await window.__KRT__.invoke('open_recent_document',
                                  {document: document.document, version: document.version});
    } catch (error) {
      status.textContent = String(error).includes('no such document') ? texts.gone
                                                                       : texts.notOpened;
    }
  };
  const entries = window.document.createDocumentFragment();
  for (const document of documents) {
    entries.append(entry(document, language, texts, open));
  }
  list.replaceChildren(entries);
}
