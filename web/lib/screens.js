// The plain screens of the frame: the start-up failure and the placeholder shown where this build
// has no view yet, so that a window never stays empty.
import { clear, el } from './dom.js';

const STATE_LINES = {
  unknown: 'Kelvaris is running.',
  setup: 'Kelvaris is not set up yet.',
  locked: 'Kelvaris is locked.',
  shell: 'Kelvaris is unlocked.',
  view: 'This window has nothing to show yet.',
  lockview: 'This window has nothing to show yet.',
};

// The lock screens and the wizard stay dark in either theme; so do their placeholders.
const DARK_KINDS = new Set(['setup', 'locked', 'lockview']);

export function mountInto(app, node, { dark = false } = {}) {
  clear(app);
  app.append(node);
  if (dark) node.classList.add('theme-dark');
  return () => node.remove();
}

export function placeholderScreen(app, kind, status) {
  const version = status && typeof status.version === 'string' ? `v${status.version}` : '';
  const node = el(
    'main',
    { class: 'frame-screen' },
    el(
      'section',
      { class: 'frame-card' },
      el('div', { class: 'frame-mark', attrs: { 'aria-hidden': 'true' } }),
      el('h1', { class: 'frame-title', text: 'Kelvaris' }),
      el('p', { class: 'frame-line', text: STATE_LINES[kind] ?? STATE_LINES.view }),
      version ? el('p', { class: 'frame-muted', text: version }) : null,
    ),
  );
  return mountInto(app, node, { dark: DARK_KINDS.has(kind) });
}

export function failureScreen(app, text) {
  const node = el(
    'main',
    { class: 'frame-screen', attrs: { role: 'alert' } },
    el(
      'section',
      { class: 'frame-card' },
      el('h1', { class: 'frame-title frame-failed', text: 'Kelvaris could not start' }),
      el('p', { class: 'frame-line', text }),
    ),
  );
  return mountInto(app, node);
}
