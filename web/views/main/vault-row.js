// One row of the Vault page's list: the preview or an icon, the name, the line under it, the
// status, what is wrong with the item, and the actions this build has for it.
import { el } from '../../lib/dom.js';
import { icon } from './icons.js';
import { partialAction, statusLabel, subLine, TEXTS, VAULT_TEXTS } from './vault-texts.js';

const iconName = (item) => (item.kind === 'folder' ? 'folder' : item.isImage ? 'photo' : 'file');

// The line of an item being worked on: what is being locked, and how far.
function progressLine(p) {
  if (!p) return null;
  const name = typeof p.current === 'string' && p.current !== '' ? ` “${p.current}”` : '';
  if (Number(p.total) > 1) return `Locking${name} · ${p.done} of ${p.total} files`;
  if (Number(p.bytesTotal) > 0) return `Locking${name} · ${Math.floor((100 * p.bytesDone) / p.bytesTotal)} %`;
  return `Locking${name}…`;
}

// Opening and unlocking need the item where it was and not being worked on.
const canUse = (item) => item.status !== 'working' && item.status !== 'missing';

// (item, { now, formatTime, thumbnail, progress, forget(), lockNew(), open(), unlock(),
//   unlocking }) → <li>; `unlocking` is true while its Unlock for good is asked or running.
export function vaultRow(item, opts) {
  const name = item.name || item.path || '';
  const extra = [];
  if (item.status === 'missing') extra.push(TEXTS.missing);
  if (typeof item.error === 'string' && item.error !== '') extra.push(item.error);
  if (typeof item.note === 'string' && item.note !== '') extra.push(item.note);
  if (item.status === 'working') {
    const line = progressLine(opts.progress);
    if (line) extra.push(line);
  }

  const actions = [];
  if (canUse(item)) {
    const openButton = el('button', {
      class: 'btn vault-row-action',
      text: VAULT_TEXTS.open,
      attrs: { type: 'button', 'aria-label': `Open ${name}` },
    });
    openButton.addEventListener('click', () => {
      openButton.disabled = true;
      opts.open();
    });
    const unlockButton = el('button', {
      class: 'btn vault-row-action',
      text: VAULT_TEXTS.unlock,
      attrs: { type: 'button', 'aria-label': `${VAULT_TEXTS.unlock}: ${name}` },
    });
    unlockButton.disabled = opts.unlocking === true;
    unlockButton.addEventListener('click', () => opts.unlock());
    actions.push(openButton, unlockButton);
  }
  const lockLabel = partialAction(item);
  if (lockLabel) {
    const button = el('button', {
      class: 'btn vault-row-action',
      text: lockLabel,
      attrs: { type: 'button' },
    });
    button.addEventListener('click', () => {
      button.disabled = true;
      opts.lockNew();
    });
    actions.push(button);
  }
  if (item.status === 'missing') {
    const button = el('button', {
      class: 'btn vault-row-action',
      text: 'Remove from list',
      attrs: { type: 'button', 'aria-label': `Remove ${name} from the list` },
    });
    button.addEventListener('click', () => {
      button.disabled = true;
      opts.forget();
    });
    actions.push(button);
  }

  const thumb = opts.thumbnail
    ? el('img', { class: 'vault-thumb-img', attrs: { src: opts.thumbnail, alt: '' } })
    : icon(iconName(item), 'vault-thumb-icon');
  return el(
    'li',
    { class: `vault-row vault-row-${item.status}`, attrs: { 'data-id': item.id, title: item.path } },
    el('span', { class: 'vault-thumb', attrs: { 'aria-hidden': 'true' } }, thumb),
    el(
      'div',
      { class: 'vault-row-text' },
      el('span', { class: 'vault-row-name', text: name }),
      el('span', { class: 'vault-row-line', text: subLine(item, opts.now, opts.formatTime) }),
      ...extra.map((text) => el('span', { class: 'vault-row-extra', text })),
    ),
    el('span', { class: `vault-status vault-status-${item.status}`, text: statusLabel(item) }),
    actions.length > 0 ? el('div', { class: 'vault-row-actions' }, ...actions) : null,
  );
}
