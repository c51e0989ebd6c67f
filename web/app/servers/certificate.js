// The certificate that servers with TLS show: what it says, until when it is good, and how to get another one.
import { commands } from '../../client/index.js';
import { h, keepFocus } from '../dom.js';
import { ask, failureText, field, sentence } from '../forms.js';
import { count, day } from '../format.js';
import { retry } from '../poll.js';
import { troubleText } from '../programs.js';

const path = [12, 1];
const dayLength = 86400000;
// A certificate that ends within so many days is worth a word.
const soon = 30;

const readCertificate = (message) => ({
  subject: message.s1,
  fingerprint: message.s2 ?? '',
  from: Number(message.q3 ?? 0) * 1000,
  until: Number(message.q4 ?? 0) * 1000,
  names: (message.S5 ?? []).map((name) => name.replace(/^(DNS|IP):/, '')),
  issuer: message.s6,
  origin: message.s7,
  problem: message.s8,
  pem: message.s9,
});

/** What has to be said of a certificate: how bad it is, and in words. Null when all is well. */
function warningOf({ origin, problem, from, until }) {
  const now = Date.now();
  if (origin === 'none') return ['bad', 'There is no certificate: servers with TLS cannot be reached.'];
  if (until <= now) return ['bad', `It ended on ${day(until)}. Browsers refuse it.`];
  if (from > now) return ['bad', `It is good from ${day(from)} on only. Is the clock right?`];
  if (problem) return ['bad', `Its files cannot be used: ${sentence(problem)}`];
  if (until - now < soon * dayLength) return ['warn', `It ends in ${Math.floor((until - now) / dayLength)} days.`];
  if (origin === 'temporary') return ['warn', 'It is temporary, and another one after the next start.'];
  return null;
}

// A line may end behind any of the colons.
const breakable = (text) => text.split(/(?<=:)/).flatMap((piece) => [piece, h('wbr')]);

const fact = (title, ...content) => h('div', {}, h('dt', {}, title), h('dd', {}, ...content));

/**
 * A panel that shows the certificate.
 * @param {import('../../client/index.js').Session} session
 * @param {import('../notices.js').Notices} notices
 * @param {boolean} mayChange
 */
export function certificatePanel(session, notices, mayChange) {
  const content = h('div', { class: 'certificate' });
  const buttons = h('div', { class: 'buttons' });
  const again = retry(load);
  let stopped = false;
  const element = h(
    'section',
    { class: 'panel', 'aria-labelledby': 'certificate-title' },
    h('div', { class: 'panel-head' }, h('h2', { id: 'certificate-title' }, 'Certificate'), h('span', { class: 'soft' }, 'for all servers with TLS')),
    content,
    buttons,
  );

  async function load() {
    again.cancel();
    const { reply, error } = await session.call(path, commands.get);
    if (stopped) return;
    if (error?.serviceAway) again.later();
    if (error) {
      content.replaceChildren(h('p', { class: 'soft' }, troubleText(error, 'The TLS service')));
      buttons.replaceChildren();
      return;
    }
    keepFocus(element, () => show(readCertificate(reply)));
  }

  function show(certificate) {
    const { subject, issuer, names, from, until, fingerprint, pem } = certificate;
    const warning = warningOf(certificate);
    const left = Math.max(0, Math.floor((until - Date.now()) / dayLength));
    content.replaceChildren(
      ...[
        warning && h('p', { class: 'warning', 'data-tone': warning[0] }, warning[1]),
        subject !== undefined &&
          h(
            'dl',
            { class: 'facts' },
            fact('Of', subject),
            fact('For', names.join(', ') || 'no name'),
            fact('Signed by', issuer === subject ? 'itself' : issuer),
            fact('Good from', day(from)),
            fact('Good until', day(until), h('p', { class: 'soft' }, `${count(left)} days left`)),
          ),
        fingerprint && h('dl', { class: 'facts one' }, fact('SHA-256 fingerprint', h('code', { class: 'fingerprint' }, ...breakable(fingerprint)))),
      ].filter(Boolean),
    );
    buttons.replaceChildren(
      ...[
        pem && h('button', { type: 'button', class: 'plain', onclick: () => download(pem) }, 'Download'),
        mayChange && h('button', { type: 'button', class: 'plain', onclick: replace }, 'Replace'),
        mayChange && h('button', { type: 'button', class: 'plain', onclick: renew }, 'Make a new one'),
      ].filter(Boolean),
    );
  }

  function download(pem) {
    const url = URL.createObjectURL(new Blob([pem], { type: 'application/x-pem-file' }));
    h('a', { href: url, download: 'certificate.pem' }).click();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  async function change(command, fields) {
    const { error } = await session.call(path, command, fields);
    if (error) return failureText(error);
    notices.show('certificate', 'The new certificate is in use for new connections.', { tone: 'good' });
    return null;
  }

  function renew() {
    ask({
      title: 'Make a new certificate?',
      content: [h('p', {}, 'It is signed by this machine itself and takes the place of the present one, which is not kept. Browsers that trusted the old one ask again.')],
      label: 'Make it',
      danger: true,
      action: () => change(commands.reset),
    }).then(load);
  }

  function replace() {
    const area = (placeholder) => h('textarea', { rows: 5, spellcheck: 'false', autocomplete: 'off', placeholder });
    const certificates = area('-----BEGIN CERTIFICATE-----');
    const key = area('-----BEGIN PRIVATE KEY-----');
    ask({
      title: 'Replace the certificate',
      content: [
        field('Certificates', certificates, 'In PEM: the own one first, then those that signed it.'),
        field('Private key', key, 'In PEM, without a password. It travels enciphered.'),
      ],
      label: 'Use them',
      action: () => change(commands.set, { s1: certificates.value, s2: key.value }),
    }).then(load);
  }

  return {
    element,
    load,
    stop() {
      stopped = true;
      again.cancel();
    },
  };
}
