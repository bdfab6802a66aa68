// The settings page's Protection section: locking and pausing now, when Kelvaris covers the
// screen, and the ways in the lock screen offers.
import { el } from '../../../lib/dom.js';
import { toast } from '../../../lib/toasts.js';
import { checkBox, numberRow, section, selectRow, switchRow } from './controls.js';
import { createProtectionActions, LOCK_SHORTCUT, PAUSE_BUTTON } from './protection-actions.js';
import {
  changeMethod,
  IDLE_CHOICES,
  lockAtLoginHelp,
  methodBoxes,
  sectionInfo,
  WALK_AWAY_NEEDS_FACE,
  WALK_AWAY_SECONDS,
  wholeNumberIn,
} from './rules.js';

const WALK_AWAY_HELP =
  "Locks when you're gone. Keeps the camera on (its light stays lit) and checks about once a second.";

// "Lock now" with its shortcut, and "Pause for 15 minutes"; each button rests while its call runs.
function nowRow({ invoke, refresh, gone }) {
  const actions = createProtectionActions({ invoke, toast, refresh });
  const action = (button, run) => {
    button.addEventListener('click', async () => {
      button.disabled = true;
      try {
        await run();
      } finally {
        if (!gone()) button.disabled = false;
      }
    });
    return button;
  };
  const lock = el(
    'button',
    { class: 'btn', attrs: { type: 'button', 'aria-keyshortcuts': 'Control+Alt+L' } },
    'Lock now',
    el('kbd', { class: 'set-kbd', text: LOCK_SHORTCUT, attrs: { 'aria-hidden': 'true' } }),
  );
  const pause = el('button', { class: 'btn', text: PAUSE_BUTTON, attrs: { type: 'button' } });
  return el('div', { class: 'set-row set-now' }, action(lock, actions.lockNow), action(pause, actions.pause));
}

// (page) → { node, draw(settings, status) }; page.js says what `page` holds.
export function buildProtectionSection({ saver, current, status, invoke, refresh, gone }) {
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
  const walkAway = switchRow({
    label: 'Walk-away lock',
    help: WALK_AWAY_HELP,
    onChange: (on) => saver.change({ walkAway: on }),
  });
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
        const result = changeMethod(current(), status(), key, on);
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

  function draw(s, st) {
    const enrolled = st.faceEnrolled === true;
    lockOnWake.input.checked = s.lockOnWake !== false;
    lockAtLogin.input.checked = s.lockAtLogin !== false;
    lockAtLogin.help.textContent = lockAtLoginHelp(s);
    const idleValue = IDLE_CHOICES.some((c) => c.value === s.idleMinutes) ? s.idleMinutes : null;
    if (
      idleValue === null &&
      Number.isInteger(s.idleMinutes) &&
      !idle.select.querySelector(`option[value="${s.idleMinutes}"]`)
    ) {
      // a value set elsewhere stays choosable as it is
      idle.select.append(
        el('option', { text: `${s.idleMinutes} minutes`, attrs: { value: String(s.idleMinutes) } }),
      );
    }
    idle.select.value = String(s.idleMinutes ?? 5);
    walkAway.input.checked = s.walkAway === true && enrolled;
    walkAway.input.disabled = !enrolled;
    walkAway.help.textContent = enrolled ? WALK_AWAY_HELP : WALK_AWAY_NEEDS_FACE;
    walkAwaySeconds.input.value = String(s.walkAwaySeconds ?? WALK_AWAY_SECONDS.fallback);
    intruderPhoto.input.checked = s.intruderPhoto !== false;
    for (const box of methodBoxes(s, st)) {
      boxes[box.key].input.checked = box.checked;
      boxes[box.key].input.disabled = box.disabled;
      boxes[box.key].label.textContent = box.label;
    }
  }

  const node = section(
    sectionInfo('protection'),
    nowRow({ invoke, refresh, gone }),
    lockOnWake.node,
    lockAtLogin.node,
    idle.node,
    walkAway.node,
    walkAwaySeconds.node,
    intruderPhoto.node,
    methodsNode,
  );
  return { node, draw };
}
