// Toasts: a stack at the bottom of the window, announced to screen readers as a live region.
import { el } from './dom.js';
import {
  SIMPLE_TOAST_FADE_MS,
  SIMPLE_TOAST_REMOVE_MS,
  TOAST_REMOVE_AFTER_MS,
  ToastTimer,
  toastDuration,
} from './toast-timer.js';

const KINDS = new Set(['info', 'ok', 'err']);
const ICONS = { ok: '\u2713', err: '!' };

let stack = null;

function ensureStack() {
  if (stack && stack.isConnected) return stack;
  stack = el('div', { class: 'toasts', attrs: { role: 'status', 'aria-live': 'polite' } });
  document.body.append(stack);
  return stack;
}

// toast(text, { kind: 'info' | 'ok' | 'err', action: { label, run }, duration }) → { dismiss }
export function toast(text, opts = {}) {
  const kind = KINDS.has(opts.kind) ? opts.kind : 'info';
  const action = opts.action && typeof opts.action.run === 'function' ? opts.action : null;

  const node = el('div', { class: `toast toast-${kind}` });
  if (ICONS[kind])
    node.append(el('span', { class: 'toast-icon', text: ICONS[kind], attrs: { 'aria-hidden': 'true' } }));
  node.append(el('span', { class: 'toast-text', text }));

  let gone = false;
  const dismiss = () => {
    if (gone) return;
    gone = true;
    timer.cancel();
    node.classList.add('toast-leaving');
    setTimeout(() => node.remove(), TOAST_REMOVE_AFTER_MS);
  };

  if (action) {
    node.append(
      el('button', {
        class: 'toast-action',
        text: action.label,
        attrs: { type: 'button' },
        on: {
          click: () => {
            dismiss();
            action.run();
          },
        },
      }),
      el('button', {
        class: 'toast-dismiss',
        text: '\u00d7',
        attrs: { type: 'button', 'aria-label': 'Dismiss' },
        on: { click: dismiss },
      }),
    );
  }

  const timer = new ToastTimer(
    toastDuration({ duration: opts.duration, hasAction: Boolean(action) }),
    dismiss,
  );
  node.addEventListener('pointerenter', () => timer.hold());
  node.addEventListener('pointerleave', () => timer.release());
  node.addEventListener('focusin', () => timer.hold());
  node.addEventListener('focusout', () => timer.release());

  ensureStack().append(node);
  return { dismiss };
}

// The simpler toast of the early setup screens: no kinds, no actions, no pausing.
export function simpleToast(text) {
  const node = el('div', { class: 'toast toast-simple', text });
  ensureStack().append(node);
  setTimeout(() => node.classList.add('toast-leaving'), SIMPLE_TOAST_FADE_MS);
  setTimeout(() => node.remove(), SIMPLE_TOAST_REMOVE_MS);
}
