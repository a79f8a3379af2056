// The server setup page: the user switches to a server used before with one click or removes
// one, types the address of another KRT server, returns to the default server or goes back.
// The program replaces the page once a command succeeded.
import {applyTexts, language} from '../common/pages.js';

const TEXTS = {
  de: {
    title: 'Mit KRT verbinden',
    lead: 'Ein anderer KRT als der, mit dem die App kommt: die Adresse, unter der Sie ihn im Browser öffnen.',
    label: 'Adresse',
    connect: 'Verbinden',
    useDefault: 'Standardserver verwenden',
    cancel: 'Abbrechen',
    invalidAddress: 'Das ist keine gültige Adresse.',
    insecureAddress: 'Die Adresse muss mit https:// beginnen.',
    failed: 'Die Verbindung ist fehlgeschlagen.',
    trustedLead: 'Sie vertrauen dem Zertifikat von {host} (SHA-256 {sha256}), obwohl dieser Computer es nicht kennt.',
    publicLead: 'KRT kennt {host} mit einem Zertifikat, dem dieser Computer vertraut, und nimmt kein Zertifikat an, das er nicht kennt.',
    forget: 'Vertrautes Zertifikat vergessen',
    forgotten: 'Vergessen. KRT fragt beim nächsten Start wieder nach dem Zertifikat.',
    forgetFailed: 'Das Zertifikat konnte nicht vergessen werden.',
    servers: 'Ihre Server',
    current: 'aktuell',
    remove: 'Entfernen',
    removeServer: '{server} entfernen',
    removeFailed: 'Der Server konnte nicht entfernt werden.',
  },
  en: {
    title: 'Connect to KRT',
    lead: 'Another KRT than the one the app comes with: the address you open it at in your browser.',
    label: 'Address',
    connect: 'Connect',
    useDefault: 'Use the default server',
    cancel: 'Cancel',
    invalidAddress: 'That is not a valid address.',
    insecureAddress: 'The address must start with https://.',
    failed: 'Could not connect.',
    trustedLead: 'You trust the certificate of {host} (SHA-256 {sha256}), although this computer does not know it.',
    publicLead: 'KRT knows {host} by a certificate this computer trusts, and accepts no certificate it does not know.',
    forget: 'Forget the trusted certificate',
    forgotten: 'Forgotten. KRT asks about the certificate again the next time it starts.',
    forgetFailed: 'The certificate could not be forgotten.',
    servers: 'Your servers',
    current: 'current',
    remove: 'Remove',
    removeServer: 'Remove {server}',
    removeFailed: 'The server could not be removed.',
  },
};

// The error codes set_server answers with that have a text of their own, and that text; any
// other error is shown as "failed". The codes are the program's (kInvalidAddress and
// kInsecureAddress of server/server_address.h).
const SERVER_ERRORS = {invalid: 'invalidAddress', insecure: 'insecureAddress'};

const texts = TEXTS[language];
applyTexts(texts);

const invoke = window.__KRT__.invoke;
const form = document.querySelector('form');
const field = document.getElementById('url');
const error = document.getElementById('error');
const buttons = [...form.querySelectorAll('button')];
const defaultButton = document.getElementById('default');
const cancelButton = document.getElementById('cancel');

let info = null;
let origin = null;
let isDefault = false;
let defaultHost = '';

cancelButton.addEventListener('click', () => {
  if (origin) {
    location.replace(origin);
  } else {
    history.back();
  }
});
// Escape returns to where the reader was (Ctrl+Shift+L opens the page from any page).
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && !event.defaultPrevented) {
    if (history.length > 1) {
      history.back();
    } else {
      cancelButton.click();
    }
  }
});

// The address as the user would type it to get the same server again: the host alone for
// HTTPS, the whole origin otherwise.
function shown(address) {
  const url = new URL(address);
  return url.protocol === 'https:' ? url.host : url.origin;
}

function showDefault() {
  defaultButton.disabled = info === null || (isDefault && field.value.trim() === defaultHost);
}

async function run(command, args) {
  error.hidden = true;
  for (const button of buttons) button.disabled = true;
  try {
    await invoke(command, args);
  } catch (reason) {
    error.textContent = texts[Object.hasOwn(SERVER_ERRORS, reason) ? SERVER_ERRORS[reason] : 'failed'];
    error.hidden = false;
    for (const button of buttons) button.disabled = false;
    showDefault();
  }
}

try {
  info = await invoke('server_info');
} catch {
  info = null;
}
if (info) {
  origin = info.origin;
  isDefault = info.isDefault;
  defaultHost = new URL(info.defaultOrigin).host;
  field.value = shown(origin);
}
showDefault();
field.addEventListener('input', showDefault);

// The servers used, the most recently used first: one click switches to one, and each but the
// current one can be removed, after the program's own question.
const serverList = document.getElementById('servers');
const serverStatus = document.getElementById('servers-status');
function serverEntry(server) {
  const item = document.createElement('li');
  const isCurrent = server === origin;
  const choose = document.createElement('button');
  choose.type = 'button';
  choose.className = 'server';
  choose.textContent = shown(server);
  if (isCurrent) {
    choose.setAttribute('aria-current', 'true');
    const mark = document.createElement('span');
    mark.className = 'current';
    mark.textContent = texts.current;
    choose.append(' ', mark);
  }
  choose.addEventListener('click', () => {
    if (isCurrent) {
      location.replace(server);
    } else {
      run('set_server', {url: server});
    }
  });
  item.append(choose);
  if (!isCurrent) {
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'secondary remove';
    remove.textContent = texts.remove;
    remove.setAttribute('aria-label', texts.removeServer.replace('{server}', shown(server)));
    remove.addEventListener('click', async () => {
      serverStatus.textContent = '';
      remove.disabled = true;
      try {
        const answer = await invoke('forget_server', {url: server});
        if (answer.forgotten) {
          item.remove();
          choose.focus();
        }
      } catch {
        serverStatus.textContent = texts.removeFailed;
      }
      remove.disabled = false;
    });
    item.append(remove);
  }
  return item;
}
if (info && Array.isArray(info.servers) && info.servers.length > 1) {
  serverList.querySelector('ul').append(...info.servers.map(serverEntry));
  serverList.hidden = false;
}

// A certificate the user trusted for the current server can be forgotten here, and so can the
// memory that the server has a certificate the system trusts. The web view accepts a trusted
// certificate until the program ends, so the question returns with the next start.
const trusted = document.getElementById('trusted');
const forgetButton = document.getElementById('forget');
const forgotten = document.getElementById('forgotten');
try {
  const described = await invoke('server_certificate');
  if (described.trusted && origin) {
    document.getElementById('trusted-lead').textContent = texts.trustedLead
      .replace('{host}', new URL(origin).host)
      .replace('{sha256}', described.trusted.sha256);
    trusted.hidden = false;
  } else if (described.publiclyTrusted && origin) {
    document.getElementById('trusted-lead').textContent = texts.publicLead
      .replace('{host}', new URL(origin).host);
    trusted.hidden = false;
  }
} catch {
  trusted.hidden = true;
}
forgetButton.addEventListener('click', async () => {
  forgetButton.disabled = true;
  try {
    await invoke('forget_server_certificate');
    forgotten.textContent = texts.forgotten;
    forgetButton.hidden = true;
  } catch {
    forgotten.textContent = texts.forgetFailed;
    forgetButton.disabled = false;
  }
});

form.addEventListener('submit', (event) => {
  event.preventDefault();
  run('set_server', { url: field.value });
});

defaultButton.addEventListener('click', () => {
  if (isDefault) {
    field.value = defaultHost;
    error.hidden = true;
    showDefault();
  } else {
    run('reset_server');
  }
});
