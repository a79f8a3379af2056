// The recent documents page, opened with Ctrl+Shift+O: the shelf, and the way back to where the
// reader was.
import {fillShelf, shelfTexts} from './shelf.js';

const TEXTS = {
  de: {
    lead: 'Dokumente, die Sie geöffnet haben, bleiben einige Tage auf diesem Computer und öffnen sich auch ohne Verbindung.',
    back: 'Zurück',
  },
  en: {
    lead: 'Documents you opened stay on this computer for a few days and open without a connection too.',
    back: 'Back',
  },
};

const language = new URLSearchParams(location.search).get('lang') === 'de' ? 'de' : 'en';
const texts = TEXTS[language];
document.documentElement.lang = language;
document.querySelector('[data-text="title"]').textContent = shelfTexts(language).title;
document.querySelector('[data-text="lead"]').textContent = texts.lead;
const back = document.getElementById('back');
back.textContent = texts.back;

async function goBack() {
  if (history.length > 1) {
    history.back();
    return;
  }
  try {
    const info = await window.__KRT__.invoke('server_info');
    location.replace(info.origin + '/');
  } catch {
    location.reload();
  }
}

back.addEventListener('click', goBack);
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') {
    goBack();
  }
});
fillShelf(document.getElementById('shelf'), language);
