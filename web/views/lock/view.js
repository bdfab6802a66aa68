// The lock view on screen: the header, the face scanner with its status and step row, the PIN
// pad, the recovery field, the ways in, the cancel button and the key hints; on a cover also the
// clock. The rules are in lock.js, face-flow.js and cover.js; this file draws their state and
// hands the user's actions to them.
import { invoke, listen } from '../../lib/bridge.js';
import { el, isTextField } from '../../lib/dom.js';
import { captureForVerify, faceQuality, openCamera, snapshotJpeg, teardown } from '../../lib/face/face.js';
import { mountInto } from '../../lib/screens.js';
import { icon } from '../main/icons.js';
import { createClickGuard } from './click-guard.js';
import { startClock } from './cover.js';
import { createLock } from './lock.js';
import { TEXTS } from './texts.js';

// The middle of the picture, where the light is measured: 30 % to 70 % of the width, 20 % to 80 %
// of the height.
function centreBrightness(video) {
  const w = video?.videoWidth ?? 0;
  const h = video?.videoHeight ?? 0;
  if (!w || !h) return null;
  return faceQuality(video, [0.3 * w, 0.2 * h, 0.4 * w, 0.6 * h]).brightness;
}

const button = (text, cls, on, attrs = {}) =>
  el('button', { class: cls, text, attrs: { type: 'button', ...attrs }, on: { click: on } });

// The view leaves: a cover fades for as long as its close sequence says.
function renderLeaving(root, s) {
  if (s.fadeMs !== null) root.style.setProperty('--lock-fade', `${s.fadeMs}ms`);
  root.classList.toggle('lock-leaving', s.leaving);
}

// The notice of a window that is not the challenge's primary one: a mark and two lines.
function drawSecondary(lock, mode) {
  const title = el('h1', { class: 'lock-title' });
  const sub = el('p', { class: 'lock-sub' });
  const root = el(
    'main',
    { class: `lock lock-secondary lock-mode-${mode}` },
    el(
      'div',
      { class: 'lock-notice' },
      el('div', { class: 'lock-mark', attrs: { 'aria-hidden': 'true' } }),
      el('div', { class: 'lock-status', attrs: { role: 'status', 'aria-live': 'polite' } }, title, sub),
    ),
  );
  return {
    root,
    render() {
      renderLeaving(root, lock.state);
      title.textContent = lock.state.status.title;
      sub.textContent = lock.state.status.sub;
    },
    dispose() {},
  };
}

// A cover's clock above what the view shows, and the line under it. → stop
function drawCoverFrame(root) {
  const time = el('p', { class: 'lock-clock-time' });
  const date = el('p', { class: 'lock-clock-date' });
  root.prepend(el('div', { class: 'lock-clock' }, time, date));
  root.append(el('p', { class: 'lock-protected', text: TEXTS.protectedBy }));
  return startClock({
    now: () => Date.now(),
    later: (fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    },
    show: (lines) => {
      time.textContent = lines.time;
      date.textContent = lines.date;
    },
  });
}

function drawPrimary(lock, video, mode) {
  const s = lock.state;
  const guard = createClickGuard(() => performance.now());

  // header
  const appIcon = el('span', { class: 'lock-app-icon', attrs: { 'aria-hidden': 'true', hidden: true } });
  const heading = el('h1', { class: 'lock-heading' });
  const head = el('header', { class: 'lock-head', attrs: { hidden: true } }, appIcon, heading);

  // the scanner and what it says
  const scanner = el(
    'button',
    { class: 'lock-scanner', attrs: { type: 'button', 'aria-label': TEXTS.useFace, hidden: true } },
    el('span', { class: 'lock-scanner-ring', attrs: { 'aria-hidden': 'true' } }),
    el('span', { class: 'lock-scanner-frame' }, video),
  );
  const mark = el('div', { class: 'lock-mark', attrs: { 'aria-hidden': 'true' } });
  const title = el('h2', { class: 'lock-title' });
  const sub = el('p', { class: 'lock-sub' });
  const status = el(
    'div',
    { class: 'lock-status', attrs: { role: 'status', 'aria-live': 'polite' } },
    title,
    sub,
  );
  const retry = button('', 'btn lock-retry', () => lock.startFace(), { hidden: true });
  const steps = el('ol', { class: 'lock-steps', attrs: { hidden: true } });

  // the PIN pad
  const dots = el('div', { class: 'lock-dots', attrs: { 'aria-hidden': 'true' } });
  const pinMessage = el('p', { class: 'lock-message', attrs: { role: 'alert' } });
  let pointerKey = null; // the pad's key that the pointer focused last
  const padKey = (content, label, on, cls = '') => {
    const key = el('button', {
      class: `lock-key ${cls}`.trim(),
      attrs: { type: 'button', 'aria-label': label },
      on: { click: on, pointerdown: (ev) => (pointerKey = ev.currentTarget) },
    });
    key.append(content);
    return key;
  };
  const digitKeys = [];
  const digitKey = (d) => {
    const k = padKey(d, d, () => lock.pinDigit(d));
    digitKeys.push(k);
    return k;
  };
  const deleteKey = padKey(icon('backspace', 'lock-key-icon'), TEXTS.pinDelete, () => lock.pinDelete());
  const unlockKey = padKey(
    icon('arrow', 'lock-key-icon'),
    TEXTS.pinUnlock,
    () => lock.pinSubmit(),
    'lock-key-go',
  );
  const keys = el(
    'div',
    { class: 'lock-keys' },
    ...['1', '2', '3', '4', '5', '6', '7', '8', '9'].map(digitKey),
    deleteKey,
    digitKey('0'),
    unlockKey,
  );
  const pinPanel = el(
    'section',
    { class: 'lock-panel lock-pin', attrs: { hidden: true, 'aria-label': TEXTS.pinTitle } },
    el('h3', { class: 'lock-panel-title', text: TEXTS.pinTitle }),
    dots,
    pinMessage,
    keys,
  );

  // the recovery key
  const keyInput = el('input', {
    class: 'lock-input',
    attrs: {
      type: 'text',
      autocomplete: 'off',
      spellcheck: 'false',
      autocapitalize: 'characters',
      placeholder: TEXTS.recoveryPlaceholder,
      maxlength: '64',
      'aria-label': TEXTS.recoveryTitle,
    },
  });
  const keyButton = el('button', { class: 'btn btn-primary', attrs: { type: 'submit' } });
  const keyMessage = el('p', { class: 'lock-message', attrs: { role: 'alert' } });
  const recoveryPanel = el(
    'form',
    { class: 'lock-panel lock-recovery', attrs: { hidden: true, novalidate: true } },
    el('h3', { class: 'lock-panel-title', text: TEXTS.recoveryTitle }),
    el('p', { class: 'lock-panel-line', text: TEXTS.recoveryLine }),
    el('div', { class: 'lock-key-row' }, keyInput, keyButton),
    keyMessage,
  );
  recoveryPanel.addEventListener('submit', (ev) => {
    ev.preventDefault();
    lock.submitRecovery(keyInput.value);
  });

  // the ways in, cancel and the key hints
  const methods = el('div', { class: 'lock-methods', attrs: { hidden: true } });
  let methodButtons = null; // [{ method, extra, node }] once the ways in are known
  const more = button('', 'lock-link lock-more', () => lock.toggleMore(), { hidden: true });
  const cancel = button('', 'lock-link lock-cancel', () => lock.cancel(), { hidden: true });
  const hintRow = el('div', { class: 'lock-hints', attrs: { 'aria-hidden': 'true' } });
  let hintsShown = '';

  const card = el(
    'section',
    { class: 'lock-card' },
    head,
    el('div', { class: 'lock-face' }, scanner, mark, status, retry, steps),
    pinPanel,
    recoveryPanel,
    methods,
    el('div', { class: 'lock-foot' }, cancel, hintRow),
  );
  const root = el('main', { class: `lock lock-mode-${mode}` }, card);

  scanner.addEventListener('click', () => lock.clickStatus());
  status.addEventListener('click', () => lock.clickStatus());

  // The click guard sits in front of every handler of the view.
  const onClick = (ev) => {
    if (guard.allow(ev.detail, ev.timeStamp)) return;
    ev.preventDefault();
    ev.stopImmediatePropagation();
  };
  const onDoubleClick = (ev) => {
    if (guard.allow(2, ev.timeStamp)) return;
    ev.preventDefault();
    ev.stopImmediatePropagation();
  };
  root.addEventListener('click', onClick, true);
  root.addEventListener('dblclick', onDoubleClick, true);

  function buildMethods() {
    methodButtons = s.buttons.map((b) => ({
      ...b,
      node: button(b.text, 'btn lock-method', () => lock.use(b.method)),
    }));
    methods.append(...methodButtons.map((b) => b.node), more);
  }

  let panelShown = null;
  let phaseShown = null;

  function renderPin() {
    const p = s.pin;
    const count = Math.max(6, p.length);
    while (dots.children.length < count) dots.append(el('span', { class: 'lock-dot' }));
    while (dots.children.length > count) dots.lastChild.remove();
    [...dots.children].forEach((d, i) => d.classList.toggle('lock-dot-filled', i < p.length));
    dots.classList.toggle('lock-dots-shake', p.shaking);
    pinMessage.textContent = p.message;
    pinMessage.hidden = p.message === '';
    for (const k of digitKeys) k.disabled = p.busy || p.locked;
    deleteKey.disabled = p.busy;
    unlockKey.disabled = p.busy || p.locked;
  }

  function renderRecovery() {
    const r = s.recovery;
    keyInput.disabled = r.busy;
    keyButton.disabled = r.busy || r.locked;
    keyButton.textContent = r.busy ? TEXTS.checking : TEXTS.recoveryUnlock;
    keyMessage.textContent = r.message;
    keyMessage.hidden = r.message === '';
  }

  function renderHints() {
    const text = JSON.stringify(s.hints);
    if (text === hintsShown) return;
    hintsShown = text;
    hintRow.replaceChildren(
      ...s.hints.map(([k, label]) =>
        el('span', { class: 'lock-hint' }, el('kbd', { class: 'lock-kbd', text: k }), label),
      ),
    );
    hintRow.hidden = s.hints.length === 0;
  }

  function render() {
    const ready = s.phase === 'ready';
    renderLeaving(root, s);

    head.hidden = s.header === null;
    if (s.header) {
      appIcon.hidden = s.header.icon === null;
      appIcon.textContent = s.header.icon ?? '';
      const parts = s.header.name ? [el('strong', { text: s.header.name }), s.header.text] : [s.header.text];
      if (heading.textContent !== parts.map((p) => (typeof p === 'string' ? p : p.textContent)).join('')) {
        heading.replaceChildren(...parts);
      }
    }

    const face = s.methods.face;
    scanner.hidden = !face;
    mark.hidden = face || Boolean(s.header?.icon);
    scanner.className = `lock-scanner lock-scan-${s.status.scanner}`;
    scanner.tabIndex = s.status.clickable ? 0 : -1;
    status.classList.toggle('lock-clickable', s.status.clickable);
    title.textContent = s.status.title;
    sub.textContent = s.status.sub;
    sub.hidden = s.status.sub === '';
    retry.hidden = !ready || s.status.button === null;
    retry.textContent = s.status.button ?? '';

    steps.hidden = s.steps.length === 0 || !ready;
    if (steps.children.length !== s.steps.length) {
      steps.replaceChildren(...s.steps.map(() => el('li', { class: 'lock-step' })));
    }
    s.steps.forEach((step, i) => {
      const li = steps.children[i];
      li.textContent = step.label;
      li.className = `lock-step lock-step-${step.mark}`;
      if (step.mark === 'current') li.setAttribute('aria-current', 'step');
      else li.removeAttribute('aria-current');
    });

    if (ready && methodButtons === null) buildMethods();
    methods.hidden = !ready;
    for (const b of methodButtons ?? []) {
      b.node.hidden = b.extra && !s.moreShown;
      b.node.disabled = b.method === 'os' && s.osWaiting;
    }
    more.hidden = s.moreText === null;
    more.textContent = s.moreText ?? '';
    more.setAttribute('aria-expanded', String(s.moreShown));
    cancel.hidden = !ready || s.cancel === null;
    cancel.textContent = s.cancel ?? '';

    pinPanel.hidden = s.panel !== 'pin';
    recoveryPanel.hidden = s.panel !== 'recovery';
    renderPin();
    renderRecovery();
    renderHints();

    if (s.panel !== panelShown || s.phase !== phaseShown) {
      guard.shown();
      if (s.panel === 'recovery' && panelShown !== 'recovery') keyInput.focus();
      panelShown = s.panel;
      phaseShown = s.phase;
    }
  }

  // Keys for the whole window: what is focused decides whether Enter acts natively.
  const onKey = (ev) => {
    if (ev.defaultPrevented || ev.isComposing) return;
    if (ev.key === 'Tab') pointerKey = null;
    const focused = document.activeElement;
    let target = 'none';
    if (focused && focused === pointerKey && keys.contains(focused)) target = 'pinKeyPointer';
    else if (focused && (focused.tagName === 'BUTTON' || isTextField(focused))) target = 'control';
    const handled = lock.key({
      key: ev.key,
      ctrlKey: ev.ctrlKey,
      altKey: ev.altKey,
      metaKey: ev.metaKey,
      target,
    });
    if (handled) ev.preventDefault();
  };
  document.addEventListener('keydown', onKey);

  return {
    root,
    render,
    dispose() {
      document.removeEventListener('keydown', onKey);
      root.removeEventListener('click', onClick, true);
      root.removeEventListener('dblclick', onDoubleClick, true);
    },
  };
}

// buildLockView(app, { challengeId, mode 'cover' | 'applock' | 'main', primary, onUnlocked, shown?,
//   hideMain?, setSessionUnlocked?, coverDone? }) → dispose
// Mode main also gives the window's shown state, the way to hide the window ("Not now") and a
// hook through which the main view hands over an unlock that happened elsewhere; mode cover the
// call that tells the core its close sequence has run.
export function buildLockView(app, options) {
  const video = el('video', { class: 'lock-video', attrs: { muted: true, playsinline: true } });
  video.muted = true;
  let disposed = false;
  let drawn = null;
  let unmount = null;
  let stopClock = null;

  const face = {
    openCamera: (token) => openCamera(video, undefined, token),
    teardown,
    captureForVerify,
    brightness: (camera) => centreBrightness(camera.video),
    snapshot: (camera) => snapshotJpeg(camera.video),
  };

  function dispose() {
    if (disposed) return;
    disposed = true;
    window.removeEventListener('pagehide', dispose);
    options.setSessionUnlocked?.(null);
    lock.dispose();
    stopClock?.();
    drawn?.dispose();
    unmount?.();
  }

  const lock = createLock({
    invoke,
    listen,
    challengeId: options.challengeId,
    mode: options.mode,
    primary: options.primary !== false,
    shown: options.shown ?? null,
    face,
    setTimer: (fn, ms) => {
      const t = setTimeout(fn, ms);
      return () => clearTimeout(t);
    },
    now: () => performance.now(),
    wallNow: () => Date.now(),
    changed: () => drawn?.render(),
    onUnlocked: () => options.onUnlocked?.(),
    hideMain: options.hideMain,
    coverDone: options.coverDone,
    close: dispose,
  });

  drawn =
    options.primary === false ? drawSecondary(lock, options.mode) : drawPrimary(lock, video, options.mode);
  if (options.mode === 'cover') stopClock = drawCoverFrame(drawn.root);
  unmount = mountInto(app, drawn.root, { dark: true });
  drawn.render();
  options.setSessionUnlocked?.(() => lock.sessionUnlocked());
  window.addEventListener('pagehide', dispose);
  lock.start();
  return dispose;
}

// The app-lock, quit and pause windows ("?view=applock&challenge=ch-…", "&primary=0" on the other
// displays). The core closes the window once the challenge is granted or cancelled.
export function buildAppLockView(app, route) {
  return buildLockView(app, {
    challengeId: route.challenge,
    mode: 'applock',
    primary: route.primary,
    onUnlocked: () => {},
  });
}
