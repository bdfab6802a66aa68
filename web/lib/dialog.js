// The confirmation dialog: resolves true on confirm and false on cancel, and gives the focus back to
// where it was.
import { closers } from './closers.js';
import { el } from './dom.js';

// confirmDialog({ title, text, confirmLabel, cancelLabel, danger, sticky }) → Promise<boolean>
// Escape and a click outside the dialog cancel it unless it is sticky. Tab moves between the two
// buttons only. Navigation and locking close it as cancelled.
export function confirmDialog(opts = {}) {
  const previous = document.activeElement;
  const sticky = Boolean(opts.sticky);

  return new Promise((resolve) => {
    let settled = false;
    let unregister = () => {};

    const cancel = el('button', {
      class: 'btn',
      text: opts.cancelLabel || 'Cancel',
      attrs: { type: 'button' },
    });
    const confirm = el('button', {
      class: opts.danger ? 'btn btn-danger' : 'btn btn-primary',
      text: opts.confirmLabel || 'Confirm',
      attrs: { type: 'button' },
    });
    const titleId = `dlg-title-${Math.random().toString(36).slice(2)}`;
    const box = el(
      'div',
      { class: 'dialog', attrs: { role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': titleId } },
      el('h2', { class: 'dialog-title', text: opts.title ?? '', attrs: { id: titleId } }),
      opts.text ? el('p', { class: 'dialog-text', text: opts.text }) : null,
      el('div', { class: 'dialog-buttons' }, cancel, confirm),
    );
    const scrim = el('div', { class: 'scrim' }, box);

    const finish = (answer) => {
      if (settled) return;
      settled = true;
      unregister();
      document.removeEventListener('keydown', onKey, true);
      scrim.remove();
      if (previous && typeof previous.focus === 'function' && previous.isConnected) previous.focus();
      resolve(answer);
    };

    function onKey(ev) {
      if (ev.key === 'Escape') {
        ev.preventDefault();
        ev.stopPropagation();
        if (!sticky) finish(false);
      } else if (ev.key === 'Tab') {
        ev.preventDefault();
        ev.stopPropagation();
        (document.activeElement === confirm ? cancel : confirm).focus();
      }
    }

    cancel.addEventListener('click', () => finish(false));
    confirm.addEventListener('click', () => finish(true));
    scrim.addEventListener('pointerdown', (ev) => {
      if (ev.target === scrim && !sticky) finish(false);
    });
    document.addEventListener('keydown', onKey, true);
    unregister = closers.add(() => finish(false));

    document.body.append(scrim);
    (opts.danger ? cancel : confirm).focus();
  });
}
