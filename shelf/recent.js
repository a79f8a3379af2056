// The recent documents page, opened with Ctrl+Shift+O: the shelf, and the way back to where the
// reader was.
import {applyTexts, backToServer, language} from '../common/pages.js';
import {fillShelf, shelfTexts} from '../shelf/shelf.js';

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

applyTexts({title: shelfTexts(language).title, ...TEXTS[language]});
const back = document.getElementById('back');

// Back to where the reader was, or to the server when the page was the window's first.
function goBack() {
  if (history.length > 1) {
    history.back();
  } else {
    backToServer();
  }
}

back.addEventListener('click', goBack);
document.addEventListener('keydown', (event) => {
  // Escape in the search field empties it first; once it is empty, Escape goes back.
  if (event.key === 'Escape' && !(event.target.matches('input.search') && event.target.value)) {
    goBack();
  }
});
fillShelf(document.getElementById('shelf'), language, {focusSearch: true});
