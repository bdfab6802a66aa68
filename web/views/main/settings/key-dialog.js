// The window that shows a new recovery key. It stays until the user says the key is saved:
// Escape, a click outside and changing pages leave it open; only locking takes it away, and then
// the core still holds the key to show again.
import { errorText } from '../../../lib/bridge.js';
import { closers } from '../../../lib/closers.js';
import { el } from '../../../lib/dom.js';
import { toast } from '../../../lib/toasts.js';
import { openModal } from '../../../lib/dialog.js';
import { keyGroups } from './rules.js';

export const SHOWN_AGAIN =
  'Kelvaris locked or reloaded before you closed this, so here it is. The old key no longer works.';

// showKeyDialog(key, { again, invoke }) → Promise<boolean>: true when closed with Done, false
// when the page locked.
export function showKeyDialog(key, { again, invoke }) {
  const lockToken = closers.token();
  const modal = openModal({
    title: 'Your new recovery key',
    sticky: true,
    wide: true,
    // Closing all popups for a page change keeps the key on screen; a lock takes it away.
    onCloser: () => !closers.still(lockToken),
  });

  const saved = el('input', { attrs: { type: 'checkbox', id: 'key-saved' } });
  const done = el('button', {
    class: 'btn btn-primary',
    text: 'Done',
    attrs: { type: 'button', disabled: true },
  });
  const tick = () => {
    saved.checked = true;
    done.disabled = false;
  };
  saved.addEventListener('change', () => {
    done.disabled = !saved.checked;
  });

  const copy = el('button', { class: 'btn', text: 'Copy', attrs: { type: 'button' } });
  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(key);
    } catch (err) {
      toast(errorText(err), { kind: 'err' });
      return;
    }
    tick();
    toast('Copied', { kind: 'ok' });
  });

  const save = el('button', { class: 'btn', text: 'Save as file…', attrs: { type: 'button' } });
  save.addEventListener('click', async () => {
    save.disabled = true;
    try {
      if ((await invoke('save_recovery_file', { key })) === true) {
        tick();
        toast('Recovery kit saved', { kind: 'ok' });
      }
    } catch (err) {
      toast(errorText(err), { kind: 'err' });
    } finally {
      save.disabled = false;
    }
  });

  done.addEventListener('click', () => modal.close(true));

  if (again) modal.body.append(el('p', { class: 'key-again', text: SHOWN_AGAIN }));
  modal.body.append(
    el(
      'p',
      { class: 'key-groups', attrs: { 'aria-label': `Recovery key ${key}` } },
      ...keyGroups(key).map((g) => el('span', { class: 'key-group', text: g })),
    ),
    el('div', { class: 'key-actions' }, copy, save),
    el('p', {
      class: 'dialog-text',
      text: 'Store it away from this laptop. It is not shown again once you close this. A kit file saved with your old key still opens your files: destroy it.',
    }),
    el(
      'div',
      { class: 'check' },
      saved,
      el('label', { text: 'I’ve saved my new recovery key', attrs: { for: 'key-saved' } }),
    ),
  );
  modal.buttons.append(done);
  copy.focus();
  return modal.closed.then((result) => result === true);
}
