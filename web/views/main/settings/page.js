// The settings page: every setting of the record, saved as the user goes, and the account's
// actions (the face again, the face test, the PIN, the recovery kit, a new recovery key).
import { errorText } from '../../../lib/bridge.js';
import { confirmDialog, errorLine, setError } from '../../../lib/dialog.js';
import { pickPaths, setStartAtLogin } from '../../../lib/dialogs.js';
import { el } from '../../../lib/dom.js';
import { toast } from '../../../lib/toasts.js';
import { versionTexts } from '../texts.js';
import { actionRow, checkBox, choiceGroup, infoRow, numberRow, section, selectRow, switchRow } from './controls.js';
import { openEnrolDialog, openFaceTestDialog } from './face-dialogs.js';
import { openPinDialog } from './pin-dialog.js';
import {
  changeMethod,
  faceTakenBack,
  FACE_FIRST,
  IDLE_CHOICES,
  isSection,
  lockAtLoginHelp,
  methodBoxes,
  recoveryLine,
  REQUIRED_FRAMES,
  SECTIONS,
  THRESHOLD,
  thresholdHelp,
  WALK_AWAY_NEEDS_FACE,
  WALK_AWAY_SECONDS,
  wholeNumberIn,
} from './rules.js';
import { createSaver } from './saver.js';

export const SAVED_FLASH_MS = 1600;

const WALK_AWAY_HELP = "Locks when you're gone. Keeps the camera on (its light stays lit) and checks about once a second.";
const NEW_KEY_LINE =
  'Use it if someone may have seen your key: this laptop stops taking the old one at once. A kit file saved with the old key still opens your files on any computer, so destroy old kit files.';

const formatDate = (ms) => new Date(ms).toLocaleDateString(undefined, { dateStyle: 'medium' });
const sectionInfo = (id) => SECTIONS.find((s) => s.id === id);

// Without the record nothing is edited: a save of a partial record would put defaults in place
// of what the user chose. The page asks once more, and otherwise says why it shows nothing.
// (host, ctx) → Promise<dispose>
export async function buildSettingsPage(host, ctx) {
  let settings = ctx.settings;
  let failure = null;
  if (!settings || typeof settings !== 'object') {
    try {
      settings = await ctx.invoke('get_settings');
    } catch (err) {
      failure = errorText(err);
    }
  }
  if (settings && typeof settings === 'object') return buildSettingsEditor(host, { ...ctx, settings });
  const node = el(
    'section',
    { class: 'page page-settings', attrs: { 'aria-labelledby': 'settings-title' } },
    el('header', { class: 'page-head' }, el('h1', { class: 'page-title', text: 'Settings', attrs: { id: 'settings-title' } })),
    el('p', { class: 'field-error', text: `The settings could not be read: ${failure ?? 'no answer'}`, attrs: { role: 'alert' } }),
  );
  host.append(node);
  return () => node.remove();
}

// (host, { status, settings, invoke, save, refresh, go, section, newKey, shell }) → dispose
//   newKey: { make(), onShown(fn) → unsubscribe }; shell(): the shell's current { status, settings }
function buildSettingsEditor(host, ctx) {
  const { invoke } = ctx;
  let status = ctx.status ?? {};
  let gone = false;
  const cleanups = [];

  // --- saving ---------------------------------------------------------------------------------

  const flash = el('span', { class: 'set-saved', text: 'Saved', attrs: { role: 'status', hidden: true } });
  let flashTimer = null;
  const saver = createSaver({
    settings: ctx.settings,
    save: (next) => ctx.save(next),
    adopt: (settings, nextStatus, asked) => {
      if (nextStatus) status = nextStatus;
      draw();
      if (faceTakenBack(asked, settings, status)) toast(FACE_FIRST, { kind: 'err' });
    },
    saved: () => {
      flash.hidden = false;
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => (flash.hidden = true), SAVED_FLASH_MS);
    },
    failed: (err) => {
      toast(errorText(err), { kind: 'err' });
      if (!gone) draw();
    },
  });
  const current = () => saver.settings;

  // --- Protection -----------------------------------------------------------------------------

  const lockOnWake = switchRow({
    label: 'Lock on wake',
    help: 'Covers every display after sleep, opening the lid or unlocking the screen.',
    onChange: (on) => saver.change({ lockOnWake: on }),
  });
  const lockAtLogin = switchRow({
    label: 'Lock when Kelvaris starts',
    help: lockAtLoginHelp(current()),
    onChange: (on) => saver.change({ lockAtLogin: on }),
  });
  const idle = selectRow({
    label: 'Re-lock after idle',
    help: 'Locks the Kelvaris window, re-locks apps and wipes opened vault copies.',
    choices: IDLE_CHOICES,
    onChange: (value) => saver.change({ idleMinutes: value }),
  });
  const walkAway = switchRow({ label: 'Walk-away lock', help: WALK_AWAY_HELP, onChange: (on) => saver.change({ walkAway: on }) });
  const walkAwaySeconds = numberRow({
    label: 'Walk-away delay',
    help: 'Seconds with no face before it locks.',
    onCommit: (text) => {
      const value = wholeNumberIn(text, WALK_AWAY_SECONDS);
      walkAwaySeconds.input.value = String(value);
      saver.change({ walkAwaySeconds: value });
    },
  });
  const intruderPhoto = switchRow({
    label: 'Intruder photo',
    help: 'After two wrong tries at a lock screen, record it in Activity, with an encrypted photo of who tried when the camera is on.',
    onChange: (on) => saver.change({ intruderPhoto: on }),
  });

  const boxes = {};
  for (const key of ['face', 'os', 'pin', 'recovery']) {
    boxes[key] = checkBox({
      label: '',
      onChange: (on) => {
        const result = changeMethod(current(), status, key, on);
        if (result.refused) {
          boxes[key].input.checked = !on;
          toast(result.refused, { kind: 'err' });
          return;
        }
        saver.change({ methods: result.methods });
      },
    });
  }
  const methodsNode = el(
    'div',
    { class: 'set-row set-row-block' },
    el(
      'fieldset',
      { class: 'set-choices' },
      el('legend', { class: 'set-label', text: 'Offer these on the lock screen' }),
      ...Object.values(boxes).map((b) => b.node),
    ),
  );

  // --- Face -----------------------------------------------------------------------------------

  const reenrolNotice = el(
    'div',
    { class: 'banner banner-warn set-notice', attrs: { role: 'status' } },
    el('span', {
      class: 'banner-text',
      text: 'Re-enrol your face. Face unlock was rebuilt from real measurements in this version; your old enrolment no longer unlocks.',
    }),
    el('button', { class: 'btn banner-action', text: 'Re-enrol', attrs: { type: 'button' }, on: { click: () => enrolFace() } }),
  );
  const reenrolRow = actionRow({
    button: 'Re-enrol face',
    help: 'Capture your face again, after a haircut, new glasses or a new camera.',
    onClick: () => enrolFace(),
  });
  const setUpRow = actionRow({
    button: 'Set up face unlock',
    help: 'You skipped it during setup. Seven quick angles in good light; then the lock screen offers your face.',
    onClick: () => enrolFace(),
  });
  const testFace = actionRow({
    button: 'Test my face',
    help: 'See the live match score, blinks and frame rate your camera gives. Nothing is sent anywhere.',
    onClick: () => openFaceTestDialog({ invoke }),
  });
  const liveness = choiceGroup({
    legend: 'Liveness',
    choices: [
      { value: 'standard', label: 'Blink' },
      { value: 'strict', label: 'Blink + turn' },
    ],
    onChange: (value) => saver.change({ liveness: value }),
  });

  const sliderId = 'set-threshold';
  const slider = el('input', {
    class: 'set-slider',
    attrs: { type: 'range', id: sliderId, min: THRESHOLD.min, max: THRESHOLD.max, step: THRESHOLD.step },
  });
  const sliderValue = el('output', { class: 'set-slider-value', attrs: { for: sliderId } });
  const sliderHelp = el('p', { class: 'set-help', text: thresholdHelp(), attrs: { id: 'set-threshold-help' } });
  slider.setAttribute('aria-describedby', 'set-threshold-help');
  slider.addEventListener('input', () => {
    const value = Math.round(Number(slider.value) * 100) / 100;
    sliderValue.textContent = value.toFixed(2);
    saver.slide({ faceThreshold: value });
  });
  slider.addEventListener('change', () => saver.flush());
  const sliderNode = el(
    'div',
    { class: 'set-row set-row-block' },
    el('div', { class: 'set-slider-head' }, el('label', { class: 'set-label', text: 'Face sensitivity', attrs: { for: sliderId } }), sliderValue),
    slider,
    el(
      'div',
      { class: 'set-slider-marks', attrs: { 'aria-hidden': 'true' } },
      el('span', { text: 'Relaxed' }),
      el('span', { text: 'Balanced' }),
      el('span', { text: 'Strict' }),
    ),
    sliderHelp,
  );
  const requiredFrames = numberRow({
    label: 'Matching frames',
    help: 'Frames that must match within a short window (3–12). A few blurred frames in between are fine.',
    onCommit: (text) => {
      const value = wholeNumberIn(text, REQUIRED_FRAMES);
      requiredFrames.input.value = String(value);
      saver.change({ requiredFrames: value });
    },
  });

  async function afterEnrol() {
    await ctx.refresh();
    const fresh = ctx.shell();
    if (fresh.status) status = fresh.status;
    if (fresh.settings) saver.replace(fresh.settings);
    if (!gone) draw();
  }

  function enrolFace() {
    openEnrolDialog({ invoke, hadFace: status.faceEnrolled === true, enrolled: afterEnrol });
  }

  // --- Getting back in ------------------------------------------------------------------------

  const pinRow = actionRow({
    title: 'PIN',
    button: 'Change PIN',
    help: '6 to 12 digits, not easy to guess. For when the camera can’t see you. Kelvaris keeps it only in scrambled form, never as typed.',
    onClick: () => openPinDialog({ invoke }),
  });
  const recovery = infoRow({ title: 'Recovery key', line: '' });
  const recoveryText = recovery.line;

  async function loadRecoveryStatus() {
    let answer = null;
    try {
      answer = await invoke('recovery_status');
    } catch {
      answer = null;
    }
    if (!gone) recoveryText.textContent = recoveryLine(answer, formatDate);
  }

  let kitPath = null;
  const kitName = el('span', { class: 'set-help set-kit', text: 'No kit chosen' });
  const chooseKit = el('button', { class: 'btn', text: 'Choose kit…', attrs: { type: 'button' } });
  const keyField = el('input', { class: 'set-key', attrs: { id: 'set-restore-key', type: 'text', autocomplete: 'off', spellcheck: 'false', placeholder: 'XXXX-XXXX-XXXX-XXXX-XXXX-XXXX' } });
  const restore = el('button', { class: 'btn btn-primary', text: 'Restore', attrs: { type: 'button' } });
  const restoreError = errorLine();
  chooseKit.addEventListener('click', async () => {
    let paths;
    try {
      paths = await pickPaths({ title: 'Choose your recovery kit', filters: [{ name: 'Recovery kit', extensions: ['txt'] }] });
    } catch (err) {
      setError(restoreError, errorText(err));
      return;
    }
    if (gone || paths.length === 0) return;
    kitPath = paths[0];
    kitName.textContent = kitPath.split('/').pop();
    setError(restoreError, null);
  });
  async function restoreKit() {
    setError(restoreError, null);
    restore.disabled = true;
    try {
      await invoke('restore_vault', { kitPath, recoveryKey: keyField.value.trim() });
    } catch (err) {
      if (!gone) setError(restoreError, errorText(err));
      return;
    } finally {
      restore.disabled = false;
    }
    keyField.value = '';
    toast('Recovery kit checked — this vault’s key is in place', { kind: 'ok' });
  }
  restore.addEventListener('click', restoreKit);
  keyField.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    restoreKit();
  });
  const restoreNode = el(
    'div',
    { class: 'set-row set-row-block' },
    el('span', { class: 'set-label', text: 'Restore from a recovery kit' }),
    el('p', { class: 'set-help', text: 'Puts this vault’s key back from the kit file you saved, for example after the system keychain was reset.' }),
    el('div', { class: 'set-kit-row' }, chooseKit, kitName),
    el('div', { class: 'field' }, el('label', { text: 'Recovery key (empty = use the one in the file)', attrs: { for: 'set-restore-key' } }), keyField),
    restoreError,
    el('div', { class: 'set-kit-row' }, restore),
  );

  // --- Apps -----------------------------------------------------------------------------------

  const contextMenu = switchRow({
    label: '“Lock with Kelvaris” in the file manager',
    help: 'Adds a right-click entry for files and folders.',
    onChange: (on) => saver.change({ contextMenu: on }),
  });
  const startAtLogin = switchRow({
    label: 'Start at login',
    help: 'Runs quietly in the tray.',
    onChange: (on) => {
      saver.change({ startAtLogin: on });
      setStartAtLogin(on).catch(() => {});
    },
  });

  // --- About and Careful ----------------------------------------------------------------------

  const versionRow = infoRow({ name: 'Version' });
  const honest = actionRow({
    title: 'Honest security',
    button: 'Read it',
    help: 'What Kelvaris protects against, and what it does not, in plain words.',
    onClick: () => ctx.go('about'),
  });
  const support = actionRow({
    title: 'Help and support',
    button: 'Contact support',
    onClick: async () => {
      try {
        await invoke('open_support');
      } catch (err) {
        toast(errorText(err), { kind: 'err' });
      }
    },
  });
  const newKey = actionRow({
    button: 'Make a new recovery key',
    help: NEW_KEY_LINE,
    danger: true,
    onClick: async () => {
      const yes = await confirmDialog({
        title: 'Make a new recovery key?',
        text: 'This laptop stops taking the old key at once. A kit file saved with the old key still opens everything you locked, on any computer, because your files keep the same vault key — destroy old kit files. You will see the new key once.',
        confirmLabel: 'Make new key',
        danger: true,
      });
      if (!yes) return;
      newKey.button.disabled = true;
      try {
        await ctx.newKey.make();
      } finally {
        if (!gone) newKey.button.disabled = false;
      }
    },
  });
  cleanups.push(ctx.newKey.onShown(() => loadRecoveryStatus()));

  // --- the page ---------------------------------------------------------------------------------

  const chips = SECTIONS.map((s) =>
    el('button', { class: 'set-chip', text: s.title, attrs: { type: 'button', 'data-section': s.id }, on: { click: () => scrollTo(s.id) } }),
  );
  const bar = el('nav', { class: 'set-bar', attrs: { 'aria-label': 'Sections' } }, ...chips);
  const sections = [
    section(sectionInfo('protection'), lockOnWake.node, lockAtLogin.node, idle.node, walkAway.node, walkAwaySeconds.node, intruderPhoto.node, methodsNode),
    section(sectionInfo('face'), reenrolNotice, reenrolRow.node, setUpRow.node, testFace.node, liveness.node, sliderNode, requiredFrames.node),
    el(
      'section',
      { class: 'set-section', attrs: { id: 'settings-back', 'aria-labelledby': 'settings-back-title' } },
      el('h2', { class: 'set-heading', text: 'Getting back in', attrs: { id: 'settings-back-title' } }),
      el('div', { class: 'set-card' }, pinRow.node, recovery.node, restoreNode),
    ),
    section(sectionInfo('apps'), contextMenu.node, startAtLogin.node),
    section(sectionInfo('about'), versionRow.node, honest.node, support.node),
    section(sectionInfo('careful'), newKey.node),
  ];
  const node = el(
    'section',
    { class: 'page page-settings', attrs: { 'aria-labelledby': 'settings-title' } },
    el(
      'header',
      { class: 'page-head set-head' },
      el('div', {}, el('h1', { class: 'page-title', text: 'Settings', attrs: { id: 'settings-title' } }), el('p', { class: 'page-lead', text: 'Changes save as you go.' })),
      flash,
    ),
    bar,
    ...sections,
  );

  function scrollTo(id) {
    const target = node.querySelector(`#settings-${id}`);
    if (target) target.scrollIntoView({ block: 'start' });
    markChip(id);
  }
  function markChip(id) {
    for (const chip of chips) {
      if (chip.dataset.section === id) chip.setAttribute('aria-current', 'true');
      else chip.removeAttribute('aria-current');
    }
  }

  // The chip of the section at the top of the view follows scrolling; scrolled to the end, the
  // last section counts as shown even when it is too short to reach the top.
  let framePending = false;
  function followScroll() {
    framePending = false;
    if (gone || !node.isConnected) return;
    const scroller = node.closest('.shell-main') ?? document.scrollingElement;
    const parts = [...node.querySelectorAll('.set-section[data-section]')];
    if (!scroller || parts.length === 0) return;
    if (scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2) {
      markChip(parts.at(-1).dataset.section);
      return;
    }
    const line = scroller.getBoundingClientRect().top + bar.offsetHeight + 32;
    let shown = parts[0].dataset.section;
    for (const part of parts) if (part.getBoundingClientRect().top <= line) shown = part.dataset.section;
    markChip(shown);
  }
  const onScroll = () => {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(followScroll);
  };
  document.addEventListener('scroll', onScroll, true);
  cleanups.push(() => document.removeEventListener('scroll', onScroll, true));

  function draw() {
    const s = current();
    const enrolled = status.faceEnrolled === true;
    lockOnWake.input.checked = s.lockOnWake !== false;
    lockAtLogin.input.checked = s.lockAtLogin !== false;
    lockAtLogin.help.textContent = lockAtLoginHelp(s);
    const idleValue = IDLE_CHOICES.some((c) => c.value === s.idleMinutes) ? s.idleMinutes : null;
    if (idleValue === null && Number.isInteger(s.idleMinutes) && !idle.select.querySelector(`option[value="${s.idleMinutes}"]`)) {
      // a value set elsewhere stays choosable as it is
      idle.select.append(el('option', { text: `${s.idleMinutes} minutes`, attrs: { value: String(s.idleMinutes) } }));
    }
    idle.select.value = String(s.idleMinutes ?? 5);
    walkAway.input.checked = s.walkAway === true && enrolled;
    walkAway.input.disabled = !enrolled;
    walkAway.help.textContent = enrolled ? WALK_AWAY_HELP : WALK_AWAY_NEEDS_FACE;
    walkAwaySeconds.input.value = String(s.walkAwaySeconds ?? WALK_AWAY_SECONDS.fallback);
    intruderPhoto.input.checked = s.intruderPhoto !== false;
    for (const box of methodBoxes(s, status)) {
      boxes[box.key].input.checked = box.checked;
      boxes[box.key].input.disabled = box.disabled;
      boxes[box.key].label.textContent = box.label;
    }

    reenrolNotice.hidden = status.faceNeedsReenrol !== true;
    reenrolRow.node.hidden = !enrolled;
    setUpRow.node.hidden = enrolled;
    liveness.set(s.liveness === 'strict' ? 'strict' : 'standard');
    if (!saver.pending) {
      const threshold = Number.isFinite(s.faceThreshold) ? s.faceThreshold : THRESHOLD.measuredDefault;
      slider.value = String(threshold);
      sliderValue.textContent = threshold.toFixed(2);
    }
    requiredFrames.input.value = String(s.requiredFrames ?? REQUIRED_FRAMES.fallback);
    contextMenu.input.checked = s.contextMenu === true;
    startAtLogin.input.checked = s.startAtLogin !== false;
    versionRow.title.textContent = versionTexts(status).full;
  }

  draw();
  loadRecoveryStatus();
  host.append(node);
  if (isSection(ctx.section)) scrollTo(ctx.section);
  else markChip(SECTIONS[0].id);

  return () => {
    gone = true;
    clearTimeout(flashTimer);
    saver.leave();
    for (const fn of cleanups.splice(0)) fn();
    node.remove();
  };
}
