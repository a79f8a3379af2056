// Shown when a page cannot be shown: the user can try again, and is never left on an empty
// window. The program tells the page in its query what failed:
//   lang    the program language, "de" or "en"
//   about   "server" when the page was the KRT server's, "site" when it was another site's
//   kind    "not-loaded", "nothing-to-show", "ended" (the web process ended) or
//           "keeps-ending" (it ended again and again and is not restarted by itself)
//   reason  why the web process ended: "crashed" or "memory"
//   page    the address that failed, which Retry loads again
// When the server's page could not be loaded, the page also offers the documents kept on this
// computer.

import {fillShelf} from './shelf.js';

const TEXTS = {
  de: {
    serverTitle: 'KRT ist nicht erreichbar',
    serverLead: 'Der Server antwortet nicht. Prüfen Sie die Internetverbindung oder wählen Sie einen anderen Server.',
    serverEmptyLead: 'Der Server hat eine Antwort geschickt, die sich nicht anzeigen lässt. Versuchen Sie es später erneut oder wählen Sie einen anderen Server.',
    siteTitle: 'Diese Seite konnte nicht geladen werden',
    siteLead: '{host} antwortet nicht oder hat nichts geschickt, das sich anzeigen lässt. Versuchen Sie es erneut oder kehren Sie zu KRT zurück.',
    endedTitle: 'Die Seite wurde unerwartet beendet',
    endedLead: 'Der Teil von KRT, der Seiten anzeigt, wurde beendet. Versuchen Sie es erneut.',
    keepsEndingTitle: 'KRT kann keine Seiten anzeigen',
    keepsEndingLead: 'Der Teil von KRT, der Seiten anzeigt, wurde immer wieder beendet ({reason}) und wird nicht mehr von selbst neu gestartet. Versuchen Sie es später erneut oder starten Sie KRT neu.',
    crashed: 'abgestürzt',
    memory: 'zu viel Speicher belegt',
    retry: 'Erneut versuchen',
    choose: 'Anderen Server wählen',
    back: 'Zurück zu KRT',
  },
  en: {
    serverTitle: 'KRT cannot be reached',
    serverLead: 'The server does not answer. Check the internet connection or choose another server.',
    serverEmptyLead: 'The server sent an answer that cannot be shown. Try again later or choose another server.',
    siteTitle: 'This page could not be loaded',
    siteLead: '{host} does not answer or sent nothing that can be shown. Try again or go back to KRT.',
    endedTitle: 'The page stopped unexpectedly',
    endedLead: 'The part of KRT that shows pages ended. Try again.',
    keepsEndingTitle: 'KRT cannot show pages',
    keepsEndingLead: 'The part of KRT that shows pages ended again and again ({reason}) and is no longer restarted by itself. Try again later or restart KRT.',
    crashed: 'it crashed',
    memory: 'it used too much memory',
    retry: 'Retry',
    choose: 'Choose another server',
    back: 'Back to KRT',
  },
};

const query = new URLSearchParams(location.search);
const language = query.get('lang') === 'de' ? 'de' : 'en';
const texts = TEXTS[language];
const aboutSite = query.get('about') === 'site';
const kind = query.get('kind');

// Only web addresses are loaded again; anything else leads back to the server.
function failedPage() {
  try {
    const url = new URL(query.get('page') || '');
    return url.protocol === 'https:' || url.protocol === 'http:' ? url : null;
  } catch {
    return null;
  }
}

function chooseTexts() {
  const failed = failedPage();
  const reason = texts[query.get('reason') === 'memory' ? 'memory' : 'crashed'];
  if (kind === 'keeps-ending') {
    return [texts.keepsEndingTitle, texts.keepsEndingLead.replace('{reason}', reason)];
  }
  if (kind === 'ended') {
    return [texts.endedTitle, texts.endedLead];
  }
  if (aboutSite && failed) {
    return [texts.siteTitle, texts.siteLead.replace('{host}', failed.host)];
  }
  return [texts.serverTitle, kind === 'nothing-to-show' ? texts.serverEmptyLead : texts.serverLead];
}

document.documentElement.lang = language;
const [title, lead] = chooseTexts();
document.querySelector('[data-text="title"]').textContent = title;
document.querySelector('[data-text="lead"]').textContent = lead;
document.getElementById('retry').textContent = texts.retry;
const second = document.getElementById('choose');
second.textContent = aboutSite ? texts.back : texts.choose;

async function goToServer() {
  try {
    const info = await window.__KRT__.invoke('server_info');
    location.replace(info.origin + '/');
  } catch {
    location.reload();
  }
}

document.getElementById('retry').addEventListener('click', () => {
  const failed = failedPage();
  if (failed) {
    location.replace(failed.href);
  } else {
    goToServer();
  }
});

if (!aboutSite && (kind === 'not-loaded' || kind === 'nothing-to-show' || !kind)) {
  fillShelf(document.getElementById('shelf'), language);
}

second.addEventListener('click', () => {
  if (aboutSite) {
    goToServer();
  } else {
    location.assign('index.html');
  }
});
