// The setup wizard on screen: the progress bar and one step at a time. The rules are in
// wizard.js; this file draws its state and hands the user's actions to it.
import { errorText, invoke, listen } from '../../../lib/bridge.js';
import { pickPaths, setStartAtLogin } from '../../../lib/dialogs.js';
import { el } from '../../../lib/dom.js';
import { onlyDigits, pinChecklist } from '../../../lib/pin-rules.js';
import { mountInto } from '../../../lib/screens.js';
import { simpleToast, toast } from '../../../lib/toasts.js';
import { buildEnrolPanel } from '../enrol-panel.js';
import {
  askedFor,
  doneLines,
  earlierKeyWarning,
  fileName,
  FIND_BUTTON,
  FIND_LEAD,
  keyGroups,
  kitNote,
  osLabel,
  recoveryTexts,
  restoreLead,
  restoreWarning,
  signInSwitch,
  welcomeBackup,
} from './texts.js';
import { lockingLines } from './locking.js';
import { createWizard, PROGRESS } from './wizard.js';

let ids = 0;
const newId = (what) => `wizard-${what}-${(ids += 1)}`;

const button = (text, { primary = false, link = false, on } = {}) =>
  el('button', {
    class: link ? 'wizard-link' : primary ? 'btn btn-primary' : 'btn',
    text,
    attrs: { type: link || !primary ? 'button' : 'submit' },
    on: on ? { click: on } : undefined,
  });

function heading(title, lead, extra = null) {
  return el(
    'header',
    { class: 'wizard-head' },
    el(
      'h1',
      { class: 'wizard-title', attrs: { tabindex: '-1' } },
      ...(Array.isArray(title) ? title : [title]),
    ),
    lead ? el('p', { class: 'wizard-lead', text: lead }) : null,
    extra,
  );
}

// A labelled field: the label's text is the field's accessible name.
function field(label, input, note = null) {
  const id = newId('field');
  input.id = id;
  return el(
    'div',
    { class: 'wizard-field' },
    el('label', { class: 'wizard-label', text: label, attrs: { for: id } }),
    input,
    note,
  );
}

function pinInput() {
  const input = el('input', {
    class: 'wizard-input wizard-pin',
    attrs: {
      type: 'password',
      inputmode: 'numeric',
      autocomplete: 'off',
      maxlength: '32',
      spellcheck: 'false',
    },
  });
  input.addEventListener('input', () => {
    const kept = onlyDigits(input.value);
    if (kept !== input.value) input.value = kept;
  });
  return input;
}

const errorLine = () => el('p', { class: 'wizard-error', attrs: { role: 'alert', hidden: true } });
function setError(node, text) {
  node.textContent = text ?? '';
  node.hidden = !text;
}

// A switch: a check box with the switch role; its label is the title, its line describes it.
function switchRow(onChange) {
  const id = newId('switch');
  const lineId = `${id}-line`;
  const input = el('input', {
    class: 'wizard-switch',
    attrs: { type: 'checkbox', role: 'switch', id, 'aria-describedby': lineId },
  });
  const title = el('label', { class: 'wizard-switch-title', attrs: { for: id } });
  const line = el('p', { class: 'wizard-switch-line', attrs: { id: lineId } });
  input.addEventListener('change', () => onChange(input.checked));
  const row = el(
    'div',
    { class: 'wizard-switch-row' },
    el('div', { class: 'wizard-switch-text' }, title, line),
    input,
  );
  return {
    row,
    set(t, l, on, disabled) {
      title.textContent = t;
      line.textContent = l;
      input.checked = on;
      input.disabled = disabled;
    },
  };
}

function navRow(...children) {
  return el('div', { class: 'wizard-nav' }, ...children);
}

// Each step: (wizard) → { node, update(), dispose?(), focus? }

function welcomeStep(w) {
  const backup = el('span', { class: 'wizard-point-line' });
  const start = button('Get started', { primary: true, on: () => w.go('face') });
  const node = el(
    'section',
    { class: 'wizard-step wizard-welcome' },
    el('div', { class: 'wizard-mark', attrs: { 'aria-hidden': 'true' } }),
    heading(
      ['Unlock your laptop', el('br'), el('span', { class: 'wizard-title-accent', text: 'with your face.' })],
      'Kelvaris locks your laptop when you open the lid, and keeps your apps, files and photos private — opened with a glance.',
    ),
    el(
      'ul',
      { class: 'wizard-points' },
      el('li', {}, el('strong', { text: 'Opens with a glance' }), backup),
      el(
        'li',
        {},
        el('strong', { text: 'Really locked' }),
        el('span', { class: 'wizard-point-line', text: 'Locked files are encrypted, not just hidden.' }),
      ),
      el(
        'li',
        {},
        el('strong', { text: 'Stays on this laptop' }),
        el('span', { class: 'wizard-point-line', text: 'No cloud. Your face and files never leave it.' }),
      ),
    ),
    el(
      'div',
      { class: 'wizard-start' },
      start,
      el('span', { class: 'wizard-muted', text: 'About 2 minutes' }),
    ),
    button('Moving from another laptop? Restore your locked files', {
      link: true,
      on: () => w.openRestore(),
    }),
  );
  return {
    node,
    focus: start,
    update() {
      backup.textContent = welcomeBackup(osLabel(w.state.status));
    },
  };
}

function restoreStep(w) {
  const s = w.state;
  const pinRestore = s.existingVault && s.status.pinRestore === true;

  const pin = pinInput();
  const pinButton = button('Continue with my PIN', { primary: true });
  const pinError = errorLine();
  const pinForm = el(
    'form',
    { class: 'wizard-form', attrs: { novalidate: true } },
    field('Your Kelvaris PIN — the one you unlocked it with', pin),
    pinError,
    navRow(pinButton),
    button('Use my recovery key instead', { link: true, on: () => w.switchRestoreForm('key') }),
  );
  pinForm.addEventListener('submit', (ev) => {
    ev.preventDefault();
    w.restoreWithPin(pin.value);
  });

  const kitNoteLine = el('p', { class: 'wizard-muted wizard-kit' });
  const key = el('input', {
    class: 'wizard-input wizard-key-input',
    attrs: {
      type: 'text',
      autocomplete: 'off',
      spellcheck: 'false',
      placeholder: 'XXXX-XXXX-XXXX-XXXX-XXXX-XXXX',
      maxlength: '64',
    },
  });
  const chooseButton = button('Choose recovery file…', { on: () => w.chooseKit() });
  const restoreButton = button('Restore', { primary: true });
  const keyError = errorLine();
  const keyForm = el(
    'form',
    { class: 'wizard-form', attrs: { novalidate: true } },
    el('div', { class: 'wizard-kit-row' }, chooseButton, kitNoteLine),
    field('Recovery key (24 characters — leave empty to use the one in the file)', key),
    keyError,
    navRow(restoreButton),
    pinRestore ? button('Use my PIN instead', { link: true, on: () => w.switchRestoreForm('pin') }) : null,
  );
  keyForm.addEventListener('submit', (ev) => {
    ev.preventDefault();
    w.restoreWithKey(key.value);
  });

  const support = button('Contact support', {
    link: true,
    on: () => invoke('open_support').catch((err) => toast(errorText(err), { kind: 'err' })),
  });
  const node = el(
    'section',
    { class: 'wizard-step wizard-restore' },
    heading('Welcome back', restoreLead({ existingVault: s.existingVault, pinRestore })),
    pinForm,
    keyForm,
    s.existingVault
      ? el('p', { class: 'wizard-fine' }, restoreWarning(pinRestore), ' ', support)
      : navRow(button('Back', { on: () => w.restoreBack() })),
  );

  let shownForm = null;
  return {
    node,
    // The shown form's field, so that typing starts there.
    get focus() {
      return s.restoreForm === 'pin' ? pin : key;
    },
    update() {
      const form = s.restoreForm;
      pinForm.hidden = form !== 'pin';
      keyForm.hidden = form !== 'key';
      if (form !== shownForm) {
        shownForm = form;
        (form === 'pin' ? pin : key).focus();
      }
      kitNoteLine.textContent = s.kitPath ? fileName(s.kitPath) : kitNote(s.status.recoveryHere === true);
      setError(pinError, s.restoreError?.form === 'pin' ? s.restoreError.text : null);
      setError(keyError, s.restoreError?.form === 'key' ? s.restoreError.text : null);
      for (const control of [pin, pinButton, key, chooseButton, restoreButton])
        control.disabled = s.restoreBusy;
    },
  };
}

function faceStep(w) {
  const s = w.state;
  const host = el('div', { class: 'wizard-enrol' });
  const back = button('Back', { on: () => w.back() });
  const cont = button('Continue', { primary: true, on: () => w.continueFace() });
  const node = el(
    'section',
    { class: 'wizard-step wizard-face' },
    heading('Add your face', 'So Kelvaris opens with a glance. It takes about 20 seconds.'),
    host,
    navRow(back, cont),
  );
  const panel = buildEnrolPanel(host, {
    onDescriptors: (descriptors) => w.saveFace(descriptors),
    onSkip: () => w.skipFace(),
    done: s.faceAdded ? s.faceAngles : undefined,
  });
  return {
    node,
    update() {
      back.hidden = !w.canGoBack();
      cont.hidden = !s.faceAdded;
    },
    dispose: () => panel.dispose(),
  };
}

function pinStep(w) {
  const s = w.state;
  const pin = pinInput();
  const again = pinInput();
  const checks = [
    ['long', '6 digits or more'],
    ['notEasy', 'Not easy to guess (no 111111 or 123456)'],
    ['match', 'Both PINs match'],
  ].map(([key, text]) => [key, el('li', { class: 'wizard-check', text })]);
  const checklist = el('ul', { class: 'wizard-checklist' }, ...checks.map(([, li]) => li));
  const error = errorLine();
  const cont = button('Continue', { primary: true });
  const form = el(
    'form',
    { class: 'wizard-form', attrs: { novalidate: true } },
    field('PIN', pin),
    field('Type it again', again),
    checklist,
    error,
    navRow(button('Back', { on: () => w.back() }), cont),
  );
  const drawChecks = () => {
    const state = pinChecklist(pin.value, again.value);
    for (const [key, li] of checks) li.classList.toggle('wizard-check-ok', state[key]);
  };
  pin.addEventListener('input', drawChecks);
  again.addEventListener('input', drawChecks);
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    w.submitPin(pin.value, again.value);
  });
  const node = el(
    'section',
    { class: 'wizard-step wizard-pin-step' },
    heading('Choose a PIN', 'For when the camera can’t see you — a dark room, a mask, new glasses.'),
    form,
  );
  drawChecks();
  return {
    node,
    focus: pin,
    update() {
      setError(error, s.pinError);
      cont.textContent = s.pinBusy ? 'Saving…' : 'Continue';
      for (const control of [pin, again, cont]) control.disabled = s.pinBusy;
    },
  };
}

function recoveryStep(w) {
  const s = w.state;
  const texts = recoveryTexts(s.restored);
  const title = el('h1', { class: 'wizard-title', text: texts.title, attrs: { tabindex: '-1' } });
  const warningText = earlierKeyWarning(s.status, s.restored);
  const warning = warningText
    ? el('p', { class: 'wizard-warning', text: warningText, attrs: { role: 'note' } })
    : null;
  const keyBox = el('div', { class: 'wizard-key' });
  const keyError = errorLine();
  const retry = button('Try again', { on: () => w.loadKey() });
  const save = button('Save recovery file…', { on: () => w.saveFile() });
  const copy = button('Copy', { on: () => w.copyKey() });
  const tickId = newId('tick');
  const tick = el('input', { class: 'wizard-tick', attrs: { type: 'checkbox', id: tickId } });
  tick.addEventListener('change', () => w.tickSaved(tick.checked));
  const cont = button('Continue', { primary: true, on: () => w.continueRecovery() });
  const node = el(
    'section',
    { class: 'wizard-step wizard-recovery' },
    el('header', { class: 'wizard-head' }, title, el('p', { class: 'wizard-lead', text: texts.lead })),
    warning,
    keyBox,
    keyError,
    retry,
    el('div', { class: 'wizard-key-actions' }, save, copy),
    el(
      'div',
      { class: 'wizard-tick-row' },
      tick,
      el('label', { text: 'I’ve saved my recovery key', attrs: { for: tickId } }),
    ),
    el('p', {
      class: 'wizard-fine',
      text: 'The file is needed on a new laptop; the key alone works on this one. Keep both somewhere other than this laptop — email to yourself, a USB stick, or print it.',
    }),
    navRow(button('Back', { on: () => w.back() }), cont),
  );
  let drawnKey;
  return {
    node,
    update() {
      if (drawnKey !== s.recoveryKey) {
        drawnKey = s.recoveryKey;
        keyBox.replaceChildren(
          ...keyGroups(s.recoveryKey).map((g) => el('span', { class: 'wizard-key-group', text: g })),
        );
        // The groups alone are left out of the accessibility tree; the box names the whole key.
        if (s.recoveryKey) keyBox.setAttribute('aria-label', `Recovery key ${s.recoveryKey}`);
        else keyBox.removeAttribute('aria-label');
      }
      keyBox.classList.toggle('wizard-key-loading', s.keyLoading);
      setError(keyError, s.keyError);
      retry.hidden = !s.keyError;
      const noKey = s.recoveryKey === null;
      save.textContent = s.fileSaved ? 'Saved' : 'Save recovery file…';
      save.disabled = noKey || s.savingFile;
      copy.textContent = s.copied ? 'Copied' : 'Copy';
      copy.disabled = noKey;
      tick.checked = s.keySaved;
      tick.disabled = noKey;
      cont.disabled = !s.keySaved || noKey;
    },
  };
}

function chooseStep(w) {
  const s = w.state;
  const wake = switchRow((on) => w.setSwitch('lockOnWake', on));
  const signIn = switchRow((on) => w.setSwitch('lockAtLogin', on));
  const start = switchRow((on) => w.setSwitch('startAtLogin', on));
  const finish = button('Turn on protection', { primary: true, on: () => w.finish() });
  const tile = (title, line, on) =>
    el(
      'button',
      { class: 'wizard-tile', attrs: { type: 'button' }, on: { click: on } },
      el('span', { class: 'wizard-tile-title', text: title }),
      el('span', { class: 'wizard-tile-line', text: line }),
    );
  const tiles = [
    tile('Photos & files', 'Encrypted where they are', () => w.pickFiles()),
    tile('A folder', 'Everything inside it', () => w.pickFolder()),
  ];
  const chips = el('ul', { class: 'wizard-chips', attrs: { 'aria-label': 'Chosen to lock' } });
  let drawnChips = null;
  const node = el(
    'section',
    { class: 'wizard-step wizard-choose' },
    heading(
      'Last step: what should Kelvaris lock?',
      'The usual choices are already on. You can change anything later in Settings.',
    ),
    el('div', { class: 'wizard-switches' }, wake.row, signIn.row, start.row),
    el('h2', { class: 'wizard-subtitle', text: 'Lock something now' }),
    el('div', { class: 'wizard-tiles' }, ...tiles),
    chips,
    navRow(button('Back', { on: () => w.back() }), finish),
  );
  return {
    node,
    update() {
      const label = osLabel(s.status);
      const busy = s.finishing;
      wake.set(
        'Lock when I open the lid',
        'Also after sleep, or when the screen wakes up.',
        s.settings.lockOnWake,
        busy,
      );
      const asked = askedFor({ faceAdded: s.faceAdded, methods: s.settings.methods, label });
      const sign = signInSwitch({ startAtLogin: s.settings.startAtLogin, asked });
      signIn.set(sign.title, sign.line, s.settings.lockAtLogin, busy);
      start.set(
        'Start Kelvaris with my laptop',
        'It waits quietly in the system tray.',
        s.settings.startAtLogin,
        busy,
      );
      finish.textContent = busy ? 'Turning on…' : 'Turn on protection';
      finish.disabled = busy;
      for (const t of tiles) t.disabled = busy || s.picking;
      if (drawnChips !== s.picked) {
        drawnChips = s.picked;
        chips.replaceChildren(
          ...s.picked.map((path) => {
            const name = fileName(path) || path;
            return el(
              'li',
              { class: 'wizard-chip', attrs: { title: path } },
              el('span', { class: 'wizard-chip-text', text: name }),
              el('button', {
                class: 'wizard-chip-remove',
                text: '×',
                attrs: { type: 'button', 'aria-label': `Remove ${name}`, title: `Remove ${name}` },
                on: { click: () => w.unpick(path) },
              }),
            );
          }),
        );
      }
      chips.hidden = s.picked.length === 0;
    },
  };
}

function doneStep(w) {
  const s = w.state;
  const lines = doneLines({ settings: s.settings, faceAdded: s.faceAdded, label: osLabel(s.status) });
  const open = button('Open Kelvaris', { primary: true, on: () => w.openKelvaris() });
  const locking = el('div', { class: 'wizard-locking', attrs: { role: 'status', hidden: true } });
  // After a restore: the locked files copied over are listed again by searching their folder.
  const findLine = el('p', { class: 'wizard-find-line', attrs: { role: 'status' } });
  const findButton = button(FIND_BUTTON, { on: () => w.findLocked() });
  const find =
    s.restored !== null ? el('div', { class: 'wizard-find' }, findLine, el('div', {}, findButton)) : null;
  const node = el(
    'section',
    { class: 'wizard-step wizard-done' },
    el('div', { class: 'wizard-mark wizard-mark-ok', attrs: { 'aria-hidden': 'true' } }),
    heading('You’re protected', 'Kelvaris is running. Here’s what’s on:'),
    el(
      'ul',
      { class: 'wizard-done-lines' },
      ...lines.map((text) => el('li', { text })),
      el(
        'li',
        { class: 'wizard-shortcut' },
        el('kbd', { text: 'Ctrl' }),
        ' ',
        el('kbd', { text: 'Alt' }),
        ' ',
        el('kbd', { text: 'L' }),
        ' locks everything, from anywhere',
      ),
    ),
    locking,
    find,
    navRow(open),
  );
  return {
    node,
    focus: open,
    update() {
      const picked = s.picked.length > 0 && s.vaultRows !== null;
      const view = lockingLines(picked ? s.picked : [], s.vaultRows, s.vaultErrors);
      const all = [...view.lines, ...view.notes];
      locking.replaceChildren(
        ...all.map((text) =>
          el('span', { class: text.includes(' could not be locked: ') ? 'wizard-locking-fail' : '', text }),
        ),
      );
      locking.hidden = all.length === 0;
      findLine.textContent = s.found ?? FIND_LEAD;
      findButton.disabled = s.finding || s.picking;
    },
  };
}

const STEP_BUILDERS = {
  welcome: welcomeStep,
  restore: restoreStep,
  face: faceStep,
  pin: pinStep,
  recovery: recoveryStep,
  choose: chooseStep,
  done: doneStep,
};

function progressBar() {
  const items = PROGRESS.map(([step, label]) => {
    const mark = el('span', { class: 'wizard-progress-mark', attrs: { 'aria-hidden': 'true' } });
    const li = el(
      'li',
      { class: 'wizard-progress-item', attrs: { 'data-step': step } },
      mark,
      el('span', { text: label }),
    );
    return { step, li, mark };
  });
  const node = el(
    'ol',
    { class: 'wizard-progress', attrs: { 'aria-label': 'Setup steps' } },
    ...items.map((i) => i.li),
  );
  return {
    node,
    update(state) {
      const at = PROGRESS.findIndex(([step]) => step === state.step);
      const hidden = state.step === 'welcome' || state.step === 'restore';
      node.hidden = hidden;
      items.forEach(({ step, li, mark }, i) => {
        const done = state.step === 'done' || i < at;
        const skipped = step === 'face' && state.faceSkipped && !state.faceAdded && (done || i !== at);
        li.classList.toggle('wizard-progress-done', done && !skipped);
        li.classList.toggle('wizard-progress-current', i === at);
        li.classList.toggle('wizard-progress-skipped', skipped);
        mark.textContent = skipped ? '–' : done ? '✓' : String(i + 1);
        if (skipped) li.title = 'Skipped — add your face later in Settings';
        else li.removeAttribute('title');
        if (i === at) li.setAttribute('aria-current', 'step');
        else li.removeAttribute('aria-current');
      });
    },
  };
}

// (app, ctx) → Promise<dispose>; ctx is the main controller's { status, rerender, … }.
export async function buildWizardView(app, ctx) {
  const progress = progressBar();
  const stepHost = el('div', { class: 'wizard-body' });
  const root = el('main', { class: 'wizard' }, el('div', { class: 'wizard-card' }, progress.node, stepHost));

  let current = null; // { step, view }
  let mounted = false;
  const timers = new Set();

  function draw() {
    if (!mounted) return;
    const s = wizard.state;
    if (!current || current.step !== s.step) {
      current?.view.dispose?.();
      const view = STEP_BUILDERS[s.step](wizard);
      current = { step: s.step, view };
      stepHost.replaceChildren(view.node);
      view.update();
      progress.update(s);
      const target = view.focus ?? view.node.querySelector('.wizard-title');
      target?.focus({ preventScroll: true });
      stepHost.scrollTop = 0;
      return;
    }
    current.view.update();
    progress.update(s);
  }

  const wizard = createWizard({
    invoke,
    listen,
    status: ctx.status,
    // Errors stand out as error toasts; the rest use the setup screens' simpler toast.
    toast: (text, { kind } = {}) => (kind === 'err' ? toast(text, { kind }) : simpleToast(text)),
    setTimer: (fn, ms) => {
      const handle = setTimeout(() => {
        timers.delete(handle);
        fn();
      }, ms);
      timers.add(handle);
      return () => {
        clearTimeout(handle);
        timers.delete(handle);
      };
    },
    pickPaths,
    setStartAtLogin,
    copyText: (text) => navigator.clipboard.writeText(text),
    finished: () => ctx.rerender(),
    changed: () => draw(),
  });

  await wizard.start();
  const unmount = mountInto(app, root, { dark: true });
  mounted = true;
  draw();

  return () => {
    mounted = false;
    wizard.stop();
    for (const handle of timers) clearTimeout(handle);
    timers.clear();
    current?.view.dispose?.();
    current = null;
    unmount();
  };
}
