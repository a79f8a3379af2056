// Shown when a page cannot be shown: the user can try again, and is never left on an empty
// window. The program tells the page in its query what failed:
//   lang    the program language, "de" or "en"
//   about   "server" when the page was the KRT server's, "site" when it was another site's
//   kind    "not-loaded", "nothing-to-show", "ended" (the web process ended) or
//           "keeps-ending" (it ended again and again and is not restarted by itself)
//   reason  why the web process ended: "crashed" or "memory"
//   page    the address that failed, which Retry loads again
//   certificate  what is wrong with the certificate the page was refused for: "unknown-issuer",
//           "changed", "not-private" (the built-in server's certificate has an unknown issuer),
//           "wrong-host", "expired", "not-yet-valid", "revoked", "insecure", "other"
// For the server's certificate the page asks the program for the certificate's details, and
// offers to trust it only when the program says it can be trusted, for as long as it says so.
// When the server's page could not be loaded, the page also offers the documents kept on this
// computer.

import {applyTexts, backToServer, language} from '../common/pages.js';
import {fillShelf} from '../shelf/shelf.js';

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
    certificateTitles: {
      'unknown-issuer': 'Dem Zertifikat des Servers wird nicht vertraut',
      changed: 'Das Zertifikat des Servers hat sich geändert',
      'not-private': 'Die Verbindung ist nicht privat',
      'wrong-host': 'Das Zertifikat gilt für eine andere Adresse',
      expired: 'Das Zertifikat ist abgelaufen',
      'not-yet-valid': 'Das Zertifikat ist noch nicht gültig',
      revoked: 'Das Zertifikat wurde widerrufen',
      other: 'Die Verbindung ist nicht sicher',
    },
    certificateLeads: {
      'unknown-issuer': '{host} legt ein Zertifikat vor, das von keiner Stelle unterschrieben ist, der dieser Computer vertraut. Organisationen, die KRT selbst betreiben, verwenden oft solche Zertifikate. Vertrauen Sie ihm nur, wenn Ihre Organisation Ihnen den Fingerabdruck bestätigt.',
      changed: '{host} legt ein anderes Zertifikat vor als das, mit dem KRT den Server kennt. Jemand könnte die Verbindung abfangen, oder der Server hat ein neues Zertifikat bekommen. KRT lädt die Seite nicht. Fragen Sie Ihre Organisation oder wählen Sie einen anderen Server.',
      'not-private': '{host} legt ein Zertifikat vor, das von keiner Stelle unterschrieben ist, der dieser Computer vertraut, obwohl die Zertifikate dieses Servers immer so unterschrieben sind. Jemand könnte sich als {host} ausgeben, um mitzulesen, was Sie senden. KRT lädt die Seite nicht. Versuchen Sie es später oder in einem anderen Netz erneut.',
      'wrong-host': '{host} legt ein Zertifikat vor, das für eine andere Adresse ausgestellt ist. KRT lädt die Seite nicht.',
      expired: '{host} legt ein Zertifikat vor, das abgelaufen ist. KRT lädt die Seite nicht. Prüfen Sie Datum und Uhrzeit dieses Computers oder fragen Sie die Betreiber des Servers.',
      'not-yet-valid': '{host} legt ein Zertifikat vor, das noch nicht gilt. KRT lädt die Seite nicht. Prüfen Sie Datum und Uhrzeit dieses Computers.',
      revoked: '{host} legt ein Zertifikat vor, das sein Aussteller widerrufen hat. KRT lädt die Seite nicht.',
      other: '{host} legt ein Zertifikat vor, das sich nicht annehmen lässt. KRT lädt die Seite nicht.',
    },
    siteCertificateTitle: 'Dem Zertifikat dieser Seite wird nicht vertraut',
    siteCertificateLead: '{host} legt ein Zertifikat vor, das dieser Computer nicht annehmen kann. KRT lädt die Seite nicht. Kehren Sie zu KRT zurück.',
    certificate: 'Zertifikat',
    subject: 'Ausgestellt für',
    issuer: 'Ausgestellt von',
    validFrom: 'Gültig ab',
    validUntil: 'Gültig bis',
    sha256: 'SHA-256-Fingerabdruck',
    trustedSha256: 'Fingerabdruck des vertrauten Zertifikats',
    presentedSha256: 'Fingerabdruck des jetzt vorgelegten',
    trust: 'Diesem Zertifikat für {host} vertrauen',
    trustFailed: 'Das Zertifikat konnte nicht übernommen werden.',
    keptNotAccepted: 'Das gespeicherte Zertifikat wurde nicht angenommen: KRT verwendet keine Zertifikatsdatei, die ein Verweis ist, einem anderen Benutzer gehört, von anderen gelesen oder geändert werden kann oder mehr als ein Zertifikat enthält.',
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
    certificateTitles: {
      'unknown-issuer': "The server's certificate is not trusted",
      changed: "The server's certificate has changed",
      'not-private': 'Your connection is not private',
      'wrong-host': 'The certificate is for another address',
      expired: 'The certificate has expired',
      'not-yet-valid': 'The certificate is not valid yet',
      revoked: 'The certificate has been revoked',
      other: 'The connection is not secure',
    },
    certificateLeads: {
      'unknown-issuer': '{host} presents a certificate that is not signed by an authority this computer trusts. Organisations that run KRT themselves often use such certificates. Trust it only if your organisation confirms its fingerprint to you.',
      changed: '{host} presents another certificate than the one KRT knows the server by. Someone may be intercepting the connection, or the server got a new certificate. KRT does not load the page. Ask your organisation, or choose another server.',
      'not-private': '{host} presents a certificate that is not signed by an authority this computer trusts, although this server\'s certificates always are. Someone may be impersonating {host} to read what you send. KRT does not load the page. Try again later or on another network.',
      'wrong-host': '{host} presents a certificate issued for another address. KRT does not load the page.',
      expired: "{host} presents a certificate that has expired. KRT does not load the page. Check this computer's date and time, or ask the server's operators.",
      'not-yet-valid': "{host} presents a certificate that is not valid yet. KRT does not load the page. Check this computer's date and time.",
      revoked: '{host} presents a certificate that its issuer has revoked. KRT does not load the page.',
      other: '{host} presents a certificate that cannot be accepted. KRT does not load the page.',
    },
    siteCertificateTitle: "This site's certificate is not trusted",
    siteCertificateLead: '{host} presents a certificate that this computer cannot accept. KRT does not load the page. Go back to KRT.',
    certificate: 'Certificate',
    subject: 'Issued to',
    issuer: 'Issued by',
    validFrom: 'Valid from',
    validUntil: 'Valid until',
    sha256: 'SHA-256 fingerprint',
    trustedSha256: 'Fingerprint of the trusted certificate',
    presentedSha256: 'Fingerprint of the one presented now',
    trust: 'Trust this certificate for {host}',
    trustFailed: 'The certificate could not be taken over.',
    keptNotAccepted: 'The kept certificate was not accepted: KRT does not use a certificate file that is a link, belongs to another user, can be read or changed by others, or holds more than one certificate.',
  },
};

// What failed, as the program names it in the query (failure_kind_name of
// app/failure_page_address.h).
const KIND = {notLoaded: 'not-loaded', nothingToShow: 'nothing-to-show', ended: 'ended',
  keepsEnding: 'keeps-ending'};
// The verdicts on a refused certificate the program names (verdict_name of
// server/certificate_trust.h), each with the texts it is shown with: an insecure certificate
// has those of any other one that cannot be accepted.
const CERTIFICATE_VERDICTS = {'unknown-issuer': 'unknown-issuer', changed: 'changed',
  'not-private': 'not-private', 'wrong-host': 'wrong-host', expired: 'expired',
  'not-yet-valid': 'not-yet-valid', revoked: 'revoked', insecure: 'other', other: 'other'};

const query = new URLSearchParams(location.search);
const texts = TEXTS[language];
const aboutSite = query.get('about') === 'site';
const kind = query.get('kind');
const certificate = !query.has('certificate') ? null
  : (Object.hasOwn(CERTIFICATE_VERDICTS, query.get('certificate'))
    ? CERTIFICATE_VERDICTS[query.get('certificate')] : 'other');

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
  if (kind === KIND.keepsEnding) {
    return [texts.keepsEndingTitle, texts.keepsEndingLead.replace('{reason}', reason)];
  }
  if (kind === KIND.ended) {
    return [texts.endedTitle, texts.endedLead];
  }
  if (certificate && failed && aboutSite) {
    return [texts.siteCertificateTitle, texts.siteCertificateLead.replace('{host}', failed.host)];
  }
  if (certificate && failed) {
    return [texts.certificateTitles[certificate],
      texts.certificateLeads[certificate].replaceAll('{host}', failed.host)];
  }
  if (aboutSite && failed) {
    return [texts.siteTitle, texts.siteLead.replace('{host}', failed.host)];
  }
  return [texts.serverTitle, kind === KIND.nothingToShow ? texts.serverEmptyLead : texts.serverLead];
}

const [title, lead] = chooseTexts();
applyTexts({title, lead, retry: texts.retry, choose: aboutSite ? texts.back : texts.choose});
const second = document.getElementById('choose');

document.getElementById('retry').addEventListener('click', () => {
  const failed = failedPage();
  if (failed) {
    location.replace(failed.href);
  } else {
    backToServer();
  }
});

if (!aboutSite && (kind === KIND.notLoaded || kind === KIND.nothingToShow || !kind)) {
  fillShelf(document.getElementById('shelf'), language);
}

const dateFormat = new Intl.DateTimeFormat(language, {dateStyle: 'long', timeStyle: 'short'});

function shownDate(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? '' : dateFormat.format(date);
}

// The fingerprint in two lines of sixteen bytes each.
function fingerprintLines(sha256) {
  return sha256.length > 48 ? `${sha256.slice(0, 47)}\n${sha256.slice(48)}` : sha256;
}

function showCertificate(refused) {
  const section = document.getElementById('certificate');
  const list = section.querySelector('dl');
  section.querySelector('h2').textContent = texts.certificate;
  const rows = [
    [texts.subject, refused.subject],
    [texts.issuer, refused.issuer],
    [texts.validFrom, shownDate(refused.validFrom)],
    [texts.validUntil, shownDate(refused.validUntil)],
  ];
  if (refused.trustedSha256) {
    rows.push([texts.trustedSha256, fingerprintLines(refused.trustedSha256), 'fingerprint']);
    rows.push([texts.presentedSha256, fingerprintLines(refused.sha256), 'fingerprint']);
  } else {
    rows.push([texts.sha256, fingerprintLines(refused.sha256), 'fingerprint']);
  }
  for (const [term, value, kind] of rows) {
    const name = document.createElement('dt');
    name.textContent = term;
    const detail = document.createElement('dd');
    detail.textContent = value;
    if (kind) {
      detail.className = kind;
    }
    list.append(name, detail);
  }
  document.querySelector('main').classList.add('wide');
  section.hidden = false;
}

// Only the server's own page, refused for an unknown issuer alone, can be trusted, and only
// while the program still holds that refusal; the program asks once more in a dialog of its own
// and loads the page once the user agreed.
function offerTrust(refused) {
  const button = document.getElementById('trust');
  const failure = document.getElementById('trust-error');
  button.textContent = texts.trust.replace('{host}', new URL(refused.page).host);
  button.hidden = false;
  button.onclick = async () => {
    button.disabled = true;
    failure.hidden = true;
    try {
      await window.__KRT__.invoke('trust_server_certificate', {sha256: refused.sha256});
    } catch {
      failure.textContent = texts.trustFailed;
      failure.hidden = false;
    }
    button.disabled = false;
  };
}

function withdrawTrust() {
  document.getElementById('trust').hidden = true;
  document.getElementById('trust-error').hidden = true;
}

async function describeCertificate() {
  let described;
  try {
    described = await window.__KRT__.invoke('server_certificate');
  } catch {
    withdrawTrust();
    return;
  }
  const refused = described.refused;
  const failed = failedPage();
  if (!refused || !failed || refused.page !== failed.href) {
    withdrawTrust();
    return;
  }
  if (document.getElementById('certificate').hidden) {
    showCertificate(refused);
  }
  const note = document.getElementById('kept-not-accepted');
  note.textContent = texts.keptNotAccepted;
  note.hidden = !described.keptNotAccepted;
  if (refused.canTrust) {
    offerTrust(refused);
  } else {
    withdrawTrust();
  }
}

if (certificate && !aboutSite) {
  describeCertificate();
  // Shown again from the history, the page asks again: the refusal it offered to trust may
  // have been answered since, by the server loading.
  addEventListener('pageshow', event => {
    if (event.persisted) {
      describeCertificate();
    }
  });
}

second.addEventListener('click', () => {
  if (aboutSite) {
    backToServer();
  } else {
    // The setup page, in the language of this one.
    location.assign(`index.html?lang=${language}`);
  }
});
