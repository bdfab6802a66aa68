// The page's dialogs: one titled box over the page that gives the focus back to where it was, and
// the confirmation built on it.
import { closers } from './closers.js';
import { el } from './dom.js';

let counter = 0;

// openModal({ title, sticky, wide, onCloser, role }) → { body, buttons, close(result), closed, box }
//   body and buttons are the elements to fill; closed resolves with what close() was given
//   (undefined for Escape, a click outside or the closers). Escape and a click outside close it
//   unless it is sticky. onCloser(), when given, decides whether a closing of all popups closes
//   this one: false keeps it open. role is "dialog" (the default) or "alertdialog".
export function openModal(opts) {
  const previous = document.activeElement;
  const role = opts.role || 'dialog';
  counter += 1;
  const titleId = `dialog-title-${counter}`;
  const body = el('div', { class: 'modal-body' });
  const buttons = el('div', { class: 'dialog-buttons' });
  const classes = ['dialog'];
  if (role === 'dialog') classes.push('modal');
  if (opts.wide) classes.push('modal-wide');
  const box = el(
    'div',
    { class: classes.join(' '), attrs: { role, 'aria-modal': 'true', 'aria-labelledby': titleId } },
    el('h2', { class: 'dialog-title', text: opts.title ?? '', attrs: { id: titleId } }),
    body,
    buttons,
  );
  const scrim = el('div', { class: 'scrim' }, box);

  let settled = false;
  let unregister = () => {};
  let resolveClosed;
  const closed = new Promise((resolve) => (resolveClosed = resolve));

  function close(result) {
    if (settled) return;
    settled = true;
    unregister();
    document.removeEventListener('keydown', onKey, true);
    scrim.remove();
    if (previous && typeof previous.focus === 'function' && previous.isConnected) previous.focus();
    resolveClosed(result);
  }

  function onKey(ev) {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    ev.stopPropagation();
    if (!opts.sticky) close(undefined);
  }

  function register() {
    unregister = closers.add(() => {
      if (opts.onCloser && opts.onCloser() === false) register();
      else close(undefined);
    });
  }

  scrim.addEventListener('pointerdown', (ev) => {
    if (ev.target === scrim && !opts.sticky) close(undefined);
  });
  document.addEventListener('keydown', onKey, true);
  register();
  document.body.append(scrim);
  return { body, buttons, close, closed, box };
}

// confirmDialog({ title, text, confirmLabel, cancelLabel, danger, sticky }) → Promise<boolean>
// Resolves true on confirm and false on cancel. Escape and a click outside the dialog cancel it
// unless it is sticky. Tab moves between the two buttons only. Navigation and locking close it as
// cancelled.
export function confirmDialog(opts = {}) {
  const modal = openModal({ title: opts.title, sticky: opts.sticky, role: 'alertdialog' });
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
  if (opts.text) modal.body.append(el('p', { class: 'dialog-text', text: opts.text }));
  modal.buttons.append(cancel, confirm);

  const onTab = (ev) => {
    if (ev.key !== 'Tab') return;
    ev.preventDefault();
    ev.stopPropagation();
    (document.activeElement === confirm ? cancel : confirm).focus();
  };
  document.addEventListener('keydown', onTab, true);
  cancel.addEventListener('click', () => modal.close(false));
  confirm.addEventListener('click', () => modal.close(true));
  (opts.danger ? cancel : confirm).focus();
  return modal.closed.then((answer) => {
    document.removeEventListener('keydown', onTab, true);
    return answer === true;
  });
}

// A field's error line under it, announced when it changes.
export function errorLine() {
  return el('p', { class: 'field-error', attrs: { role: 'alert', hidden: true } });
}

export function setError(line, text) {
  line.textContent = text ?? '';
  line.hidden = !text;
}
