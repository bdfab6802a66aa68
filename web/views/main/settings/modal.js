// The settings page's dialogs: a titled box over the page (role "dialog", named by its title),
// closed by its owner, by Escape or a click outside unless sticky, and by the page's closers.
import { closers } from '../../../lib/closers.js';
import { el } from '../../../lib/dom.js';

let counter = 0;

// openModal({ title, sticky, wide, onCloser }) → { body, buttons, close(result), closed }
//   body and buttons are the elements to fill; closed resolves with what close() was given
//   (undefined for Escape, a click outside or the closers). onCloser(), when given, decides
//   whether a closing of all popups closes this one: false keeps it open.
export function openModal(opts) {
  const previous = document.activeElement;
  counter += 1;
  const titleId = `modal-title-${counter}`;
  const body = el('div', { class: 'modal-body' });
  const buttons = el('div', { class: 'dialog-buttons' });
  const box = el(
    'div',
    {
      class: opts.wide ? 'dialog modal modal-wide' : 'dialog modal',
      attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId },
    },
    el('h2', { class: 'dialog-title', text: opts.title, attrs: { id: titleId } }),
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

// A field's error line under it, announced when it changes.
export function errorLine() {
  return el('p', { class: 'field-error', attrs: { role: 'alert', hidden: true } });
}

export function setError(line, text) {
  line.textContent = text ?? '';
  line.hidden = !text;
}
