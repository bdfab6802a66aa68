// The lock view's logic for one challenge: what challenge_info allows, the ways in (face, the
// OS check, PIN pad, recovery key), the keys, cancelling, the main window's shown state and the
// unlocked sequence, with a cover's close sequence. Free of the browser: the bridge, the camera
// and the clocks come in as arguments, and the view draws `state` whenever `changed` is called.
import { errorText } from '../../lib/bridge.js';
import { PIN_MAX, PIN_MIN } from '../../lib/pin-rules.js';
import { runCoverClose } from './cover.js';
import { createFaceFlow, COUNTDOWN_EVERY_MS } from './face-flow.js';
import {
  cancelText,
  header,
  reasonText,
  secondaryLines,
  secondsLeft,
  STEP_LABELS,
  TEXTS,
  tryAgainIn,
  unlockedLine,
  useOs,
  waitingForOs,
} from './texts.js';
import { createTimers } from './timers.js';

export const UNLOCKED_HOLD_MS = 480;
export const LEAVE_MS = 260;
export const SHAKE_MS = 600;

const METHODS = new Set(['face', 'pin', 'os']);
const DIGIT = /^[0-9]$/;

// What the view needs of challenge_info's answer, read defensively.
export function readInfo(info) {
  const methods = new Set(Array.isArray(info?.methods) ? info.methods.filter((m) => METHODS.has(m)) : []);
  const os = info?.osBiometric;
  const osLabel =
    methods.has('os') && os?.available === true && typeof os.label === 'string' && os.label.trim() !== ''
      ? os.label.trim()
      : null;
  const frames = Number(info?.requiredFrames);
  return {
    face: methods.has('face'),
    pin: methods.has('pin'),
    osLabel,
    strict: info?.liveness === 'strict',
    required: Number.isInteger(frames) && frames > 0 ? frames : 4,
    reenrol: info?.faceNeedsReenrol === true,
  };
}

// deps:
//   invoke(name, args) → Promise; challengeId; mode 'cover' | 'applock' | 'main'; primary
//   listen(name, fn) → unsubscribe: the core's events (mode cover)
//   shown: the main window's shown state (mode main), { value, subscribe(fn) → unsubscribe }
//   face: the camera and capture functions (face-flow.js)
//   setTimer(fn, ms) → cancel; now() → ms, for waits; wallNow() → epoch ms (mode cover)
//   changed() → draw the state again
//   onUnlocked() → after the unlocked sequence
//   hideMain() → Promise: "Not now" of the main window
//   coverDone() → Promise: a cover's close sequence has run (mode cover)
//   close() → takes the view down (cancel of any other kind)
export function createLock(deps) {
  const { invoke, challengeId: id, mode } = deps;
  const timers = createTimers(deps.setTimer);
  const now = deps.now;

  const state = {
    phase: 'loading', // 'loading' | 'secondary' | 'failed' | 'ready' | 'unlocked' | 'closed'
    header: null,
    status: { title: TEXTS.locked, sub: TEXTS.oneMoment, scanner: 'idle', button: null, clickable: false },
    steps: [],
    methods: { face: false, pin: false, osLabel: null },
    buttons: [],
    moreShown: false,
    moreText: null,
    cancel: null,
    panel: null, // null | 'pin' | 'recovery'
    pin: { length: 0, message: '', locked: false, busy: false, shaking: false },
    recovery: { busy: false, message: '', locked: false },
    osWaiting: false,
    hints: [],
    leaving: false,
    fadeMs: null, // a cover's fade, once it runs
  };

  let info = null;
  let ways = readInfo(null);
  let flow = null;
  let active = null; // the way in the user went to last: 'face' | 'os' | 'pin' | 'recovery'
  let pin = '';
  let pinLockedUntil = 0;
  let recoveryLockedUntil = 0;
  let stopTicker = null;
  let unsubscribeShown = null;
  let unsubscribeCover = null;
  let closeBy = null; // when the core closes the covers (epoch ms), once it has said
  let disposed = false;

  const live = () => !disposed && state.phase === 'ready';
  const shownNow = () => !deps.shown || deps.shown.value === true;
  const faceAvailable = () => ways.face && flow !== null && !flow.blocked;

  function changed() {
    if (disposed) return;
    state.hints = hints();
    deps.changed?.();
  }

  function hints() {
    if (state.phase !== 'ready') return [];
    const list = [];
    const esc = faceAvailable() ? ['Esc', 'Face'] : null;
    if (state.panel === 'pin') {
      list.push(['0–9', 'Type'], ['Enter', 'Unlock']);
      if (esc) list.push(esc);
    } else if (state.panel === 'recovery') {
      if (esc) list.push(esc);
    } else {
      if (ways.pin) list.push(['0–9', 'Type your PIN']);
      if (esc && !flow.running && !state.osWaiting) list.push(esc);
    }
    return list;
  }

  function setStatus(status, steps) {
    state.status = { button: null, clickable: false, ...status };
    if (steps !== undefined && state.steps.length > 0) state.steps = steps;
    changed();
  }

  // --- countdowns of the PIN pad and the recovery field -----------------------------------------

  function tick() {
    const t = now();
    if (state.pin.locked) {
      const left = pinLockedUntil - t;
      state.pin.locked = left > 0;
      state.pin.message = left > 0 ? tryAgainIn(secondsLeft(left)) : '';
    }
    if (state.recovery.locked) {
      const left = recoveryLockedUntil - t;
      state.recovery.locked = left > 0;
      state.recovery.message = left > 0 ? tryAgainIn(secondsLeft(left)) : '';
    }
    if (!state.pin.locked && !state.recovery.locked) {
      stopTicker?.();
      stopTicker = null;
    }
    changed();
  }

  function startTicker() {
    if (!stopTicker) stopTicker = timers.every(tick, COUNTDOWN_EVERY_MS);
    tick();
  }

  // --- the ways in -------------------------------------------------------------------------------

  function openPanel(panel) {
    if (!live()) return;
    flow?.stop();
    state.panel = panel;
    active = panel;
    changed();
  }

  function startFace() {
    if (!live() || !faceAvailable()) return;
    state.panel = null;
    active = 'face';
    flow.start();
    changed();
  }

  function backToFaceOrClear() {
    if (faceAvailable() && !state.pin.busy) {
      startFace();
      return;
    }
    if (!state.pin.busy) {
      pin = '';
      state.pin.length = 0;
      if (!state.pin.locked) state.pin.message = '';
      changed();
    }
  }

  function pinDigit(digit) {
    if (!live() || state.panel !== 'pin' || !DIGIT.test(digit)) return;
    const p = state.pin;
    if (p.busy || p.locked || p.shaking || pin.length >= PIN_MAX) return;
    pin += digit;
    p.length = pin.length;
    p.message = '';
    changed();
  }

  function pinDelete() {
    if (!live() || state.panel !== 'pin') return;
    const p = state.pin;
    if (p.busy || p.shaking || pin.length === 0) return;
    pin = pin.slice(0, -1);
    p.length = pin.length;
    if (!p.locked) p.message = '';
    changed();
  }

  async function pinSubmit() {
    if (!live() || state.panel !== 'pin') return;
    const p = state.pin;
    if (p.busy || p.locked || p.shaking || pin.length === 0) return;
    if (pin.length < PIN_MIN) {
      p.message = TEXTS.pinTooShort;
      changed();
      return;
    }
    const typed = pin;
    p.busy = true;
    p.message = '';
    changed();
    let result;
    try {
      result = await invoke('verify_pin', { id, pin: typed });
    } catch (err) {
      if (!live()) return;
      p.busy = false;
      pin = '';
      p.length = 0;
      p.message = errorText(err);
      changed();
      return;
    }
    if (result?.ok === true) {
      unlocked();
      return;
    }
    if (!live()) return;
    p.busy = false;
    if (result?.captureIntruder === true) flow?.photo('pin');
    const wait = Number(result?.retryAfterMs);
    if (result?.reason === 'lockedOut' && wait > 0) {
      pinLockedUntil = now() + wait;
      p.locked = true;
    } else {
      p.message = reasonText(result?.reason, 'wrongPin');
    }
    p.shaking = true;
    timers.later(() => {
      p.shaking = false;
      pin = '';
      p.length = 0;
      changed();
    }, SHAKE_MS);
    if (p.locked) startTicker();
    else changed();
  }

  async function submitRecovery(text) {
    if (!live() || state.panel !== 'recovery') return;
    const r = state.recovery;
    const key = String(text ?? '').trim();
    if (r.busy || r.locked || key === '') return;
    r.busy = true;
    r.message = '';
    changed();
    let result;
    try {
      result = await invoke('verify_recovery', { id, key });
    } catch (err) {
      if (!live()) return;
      r.busy = false;
      r.message = errorText(err);
      changed();
      return;
    }
    if (result?.ok === true) {
      unlocked();
      return;
    }
    if (!live()) return;
    r.busy = false;
    if (result?.captureIntruder === true) flow?.photo('recovery');
    const wait = Number(result?.retryAfterMs);
    if (result?.reason === 'lockedOut' && wait > 0) {
      recoveryLockedUntil = now() + wait;
      r.locked = true;
      startTicker();
    } else {
      r.message = reasonText(result?.reason, 'wrongKey');
      changed();
    }
  }

  async function useOsCheck() {
    if (!live() || !ways.osLabel || state.osWaiting) return;
    flow?.stop();
    state.panel = null;
    active = 'os';
    state.osWaiting = true;
    setStatus({ title: waitingForOs(ways.osLabel), sub: TEXTS.followPrompt, scanner: 'idle' });
    let result;
    try {
      result = await invoke('verify_os', { id });
    } catch (err) {
      state.osWaiting = false;
      if (!live()) return;
      if (active === 'os') setStatus({ title: TEXTS.osRejected, sub: errorText(err), scanner: 'off' });
      else changed();
      return;
    }
    state.osWaiting = false;
    if (result?.ok === true) {
      unlocked();
      return;
    }
    if (!live()) return;
    if (result?.captureIntruder === true) flow?.photo('os');
    if (active === 'os') {
      setStatus({ title: reasonText(result?.reason, 'osFailed'), sub: TEXTS.osRetry, scanner: 'off' });
    } else {
      changed();
    }
  }

  function use(method) {
    if (method === 'face') {
      if (!flow?.running) startFace();
    } else if (method === 'os') useOsCheck();
    else if (method === 'pin') openPanel('pin');
    else if (method === 'recovery') openPanel('recovery');
  }

  function cancel() {
    if (!live()) return;
    if (info?.kind === 'main' && deps.hideMain) {
      if (ways.face) flow.rest();
      Promise.resolve()
        .then(() => deps.hideMain())
        .catch(() => {});
      return;
    }
    invoke('challenge_cancel', { id }).catch(() => {});
    state.phase = 'closed';
    deps.close?.();
  }

  // --- the unlocked sequence ---------------------------------------------------------------------

  function unlocked() {
    if (disposed || state.phase === 'unlocked' || state.phase === 'closed') return;
    state.phase = 'unlocked';
    flow?.halt();
    timers.clearAll();
    stopTicker = null;
    state.panel = null;
    state.osWaiting = false;
    state.steps = state.steps.map((s) => ({ ...s, mark: 'done' }));
    setStatus({ title: TEXTS.unlocked, sub: unlockedLine(mode, info), scanner: 'ok' });
    if (mode === 'cover') {
      flow?.releaseCamera();
      closeCover();
      return;
    }
    timers.later(() => {
      state.leaving = true;
      changed();
      timers.later(() => {
        flow?.releaseCamera();
        deps.onUnlocked?.();
      }, LEAVE_MS);
    }, UNLOCKED_HOLD_MS);
  }

  // A cover fades out in the time left before the core closes it (closeBy), then tells the core.
  function closeCover() {
    runCoverClose({
      closeBy: () => closeBy,
      now: deps.wallNow,
      later: timers.later,
      fadeOut: (ms) => {
        state.leaving = true;
        state.fadeMs = ms;
        changed();
      },
      done: async () => {
        if (disposed) return;
        try {
          await deps.coverDone?.();
        } catch {
          // a failed report is ignored
        }
      },
    });
  }

  // "cover://unlocked" {challenge, closeBy}: the session is unlocked, on this display or another.
  // The latest closeBy counts, also when the unlocked sequence runs already.
  function coverUnlocked(payload) {
    if (disposed || id === '' || payload?.challenge !== id) return;
    if (typeof payload.closeBy === 'number' && Number.isFinite(payload.closeBy)) closeBy = payload.closeBy;
    unlocked();
  }

  // --- keys --------------------------------------------------------------------------------------

  // One key press: { key, ctrlKey, altKey, metaKey, target } with target 'pinKeyPointer' (a key
  // of the PIN pad that the pointer focused), 'control' (another button or a field) or 'none'.
  // True when the view handled it (the browser's own action is then prevented).
  function key(ev) {
    if (!live() || !ev || ev.ctrlKey || ev.altKey || ev.metaKey) return false;
    const name = ev.key;
    if (state.panel === 'pin') {
      if (DIGIT.test(name)) {
        pinDigit(name);
        return true;
      }
      if (name === 'Backspace') {
        pinDelete();
        return true;
      }
      if (name === 'Enter') {
        if (ev.target === 'control' && pin.length === 0) return false;
        pinSubmit();
        return true;
      }
      if (name === 'Escape') {
        backToFaceOrClear();
        return true;
      }
      return false;
    }
    if (state.panel === 'recovery') {
      if (name !== 'Escape' || state.recovery.busy) return false;
      if (faceAvailable()) startFace();
      else if (ways.pin) openPanel('pin');
      else return false;
      return true;
    }
    if (name === 'Enter') {
      if (ev.target !== 'none' || !ways.pin) return false;
      openPanel('pin');
      return true;
    }
    if (DIGIT.test(name) && ways.pin) {
      openPanel('pin');
      pinDigit(name);
      return true;
    }
    if (name === 'Escape' && faceAvailable() && !flow.running && !state.osWaiting) {
      startFace();
      return true;
    }
    return false;
  }

  // --- the main window shown and hidden -----------------------------------------------------------

  function onShown(value) {
    if (!live() || !flow) return;
    if (!value) {
      if (ways.face) flow.rest();
    } else if (faceAvailable() && state.panel === null && active !== 'os') {
      startFace();
    }
  }

  // --- start ---------------------------------------------------------------------------------------

  async function startSecondary() {
    state.phase = 'secondary';
    state.status = { ...state.status, ...secondaryLines(mode, null), scanner: 'idle' };
    changed();
    if (mode === 'cover') return; // its notice names nothing
    try {
      const answer = await invoke('challenge_info', { id });
      if (disposed) return;
      state.status = { ...state.status, ...secondaryLines(mode, answer) };
      changed();
    } catch {
      // the notice stands as it is
    }
  }

  async function start() {
    if (mode === 'cover' && deps.listen) unsubscribeCover = deps.listen('cover://unlocked', coverUnlocked);
    if (!deps.primary) {
      await startSecondary();
      return;
    }
    changed();
    try {
      info = await invoke('challenge_info', { id });
    } catch (err) {
      if (disposed || state.phase !== 'loading') return;
      state.phase = 'failed';
      setStatus({ title: TEXTS.failedTitle, sub: errorText(err), scanner: 'off' });
      return;
    }
    if (disposed || state.phase !== 'loading') return;
    ways = readInfo(info);
    state.phase = 'ready';
    state.header = header(mode, info);
    state.methods = { face: ways.face, pin: ways.pin, osLabel: ways.osLabel };
    state.cancel = cancelText(info);
    const extra = ways.pin || ways.osLabel !== null;
    state.buttons = [
      ways.face ? { method: 'face', text: TEXTS.useFace, extra: false } : null,
      ways.osLabel ? { method: 'os', text: useOs(ways.osLabel), extra: false } : null,
      ways.pin ? { method: 'pin', text: TEXTS.usePin, extra: false } : null,
      { method: 'recovery', text: TEXTS.useRecovery, extra },
    ].filter(Boolean);
    state.moreText = extra ? TEXTS.moreOptions : null;
    if (ways.face) {
      state.steps = STEP_LABELS.slice(0, ways.strict ? 4 : 3).map((label, i) => ({
        label,
        mark: i === 0 ? 'current' : 'todo',
      }));
    }
    flow = createFaceFlow({
      invoke,
      id,
      options: {
        required: ways.required,
        strict: ways.strict,
        ways: { pin: ways.pin, osLabel: ways.osLabel },
      },
      face: deps.face,
      timers,
      now,
      shownNow,
      mayRestart: () => live() && state.panel === null && active !== 'os' && shownNow(),
      show: setStatus,
      unlocked,
    });
    if (deps.shown) unsubscribeShown = deps.shown.subscribe(onShown);

    if (ways.face && ways.reenrol) {
      flow.block('reenrol');
    } else if (ways.face) {
      active = 'face';
      flow.start();
    } else {
      setStatus({ title: TEXTS.chooseTitle, sub: TEXTS.chooseLine, scanner: 'idle' });
      if (ways.pin) openPanel('pin');
    }
    changed();
  }

  function dispose() {
    disposed = true;
    unsubscribeShown?.();
    unsubscribeShown = null;
    unsubscribeCover?.();
    unsubscribeCover = null;
    flow?.dispose();
    timers.clearAll();
    pin = '';
  }

  return {
    state,
    start,
    dispose,
    use,
    startFace,
    cancel,
    key,
    pinDigit,
    pinDelete,
    pinSubmit,
    submitRecovery,
    toggleMore() {
      if (!live() || state.moreText === null) return;
      state.moreShown = !state.moreShown;
      state.moreText = state.moreShown ? TEXTS.fewerOptions : TEXTS.moreOptions;
      changed();
    },
    // A click on the status: the resting face starts again.
    clickStatus() {
      if (live() && state.status.clickable && faceAvailable()) startFace();
    },
    // The session was unlocked elsewhere (or by this view): plays the unlocked sequence; true
    // when it runs or has run, so that onUnlocked follows.
    sessionUnlocked() {
      unlocked();
      return !disposed && state.phase === 'unlocked';
    },
  };
}
