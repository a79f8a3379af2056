// The demo web application: every command a server's pages may call, with its answer.
const { invoke, listen } = window.__KRT__ ?? {};
const log = document.getElementById('log');

function show(what, value) {
  const entry = document.createElement('li');
  entry.textContent = `${what}: ${JSON.stringify(value)}`;
  log.prepend(entry);
}

async function call(command, ...args) {
  try {
    show(`${command} answered`, await invoke(command, ...args));
  } catch (error) {
    show(`${command} failed`, error);
  }
}

if (!invoke) {
  show('bridge', 'not present: open this page in KRT desktop');
} else {
  listen('browser-sign-in', ({ payload }) => show('event browser-sign-in', payload)).then(
    () => show('listening for', 'browser-sign-in'),
    (error) => show('listen failed', error),
  );
}

document.getElementById('open-document').addEventListener('click', () => {
  const bytes = new TextEncoder().encode('Welcome to the KRT demo library.\n');
  call('open_document', bytes, {
    'x-krt-document': 'welcome',
    'x-krt-version': '1',
    'x-krt-file-name': encodeURIComponent('Welcome.txt'),
  });
});

// Documents the library serves, handed over with their bytes as a KRT server's pages do.
for (const button of document.querySelectorAll('button.open-file')) {
  button.addEventListener('click', async () => {
    const answer = await fetch(button.dataset.path);
    const bytes = new Uint8Array(await answer.arrayBuffer());
    call('open_document', bytes, {
      'x-krt-document': button.dataset.id,
      'x-krt-version': '1',
      'x-krt-file-name': encodeURIComponent(button.dataset.name),
    });
  });
}

const notes = new Blob([`Notes taken on ${new Date().toISOString()}\n`], { type: 'text/plain' });
document.getElementById('blob-download').href = URL.createObjectURL(notes);

document.getElementById('sign-in').addEventListener('click', () => {
  call('sign_in_in_browser', { start: `${location.origin}/api/auth/mobile/start` });
});

document.getElementById('link-form').addEventListener('submit', (event) => {
  event.preventDefault();
  call('open_url', { url: document.getElementById('link').value });
});

document.getElementById('choose-server').addEventListener('click', () => call('choose_server'));
