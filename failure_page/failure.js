// Shown when the server's page cannot be loaded: the user can try again or pick another
// server, and is never left on an empty window. The program passes its language as ?lang=.

const TEXTS = {
  de: {
    title: 'KRT ist nicht erreichbar',
    lead: 'Der Server antwortet nicht. Prüfen Sie die Internetverbindung oder wählen Sie einen anderen Server.',
    retry: 'Erneut versuchen',
    choose: 'Anderen Server wählen',
  },
  en: {
    title: 'KRT cannot be reached',
    lead: 'The server does not answer. Check the internet connection or choose another server.',
    retry: 'Retry',
    choose: 'Choose another server',
  },
};

const language = new URLSearchParams(location.search).get('lang') === 'de' ? 'de' : 'en';
document.documentElement.lang = language;
for (const element of document.querySelectorAll('[data-text]')) {
  element.textContent = TEXTS[language][element.dataset.text];
}

document.getElementById('retry').addEventListener('click', async () => {
  try {
    const info = await window.__KRT__.invoke('server_info');
    location.replace(info.origin + '/');
  } catch {
    location.reload();
  }
});

document.getElementById('choose').addEventListener('click', () => {
  location.assign('index.html');
});
