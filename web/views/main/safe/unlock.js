// The five levels that open the Safe: the face, the authenticator code, the password, the
// question and the toys, then "Opening the Safe…". One attempt from safe_attempt_start carries
// them; a lock-out shows its countdown and then starts again.
import { errorText } from '../../../lib/bridge.js';
import { clear, el } from '../../../lib/dom.js';
import { cameraFailureKind } from '../../../lib/face/camera-failure.js';
import { captureForVerify, openCamera, snapshotJpeg, teardown } from '../../../lib/face/face.js';
import { REASON_TEXTS } from '../../lock/texts.js';
import { createTimers, createToken } from '../../lock/timers.js';
import {
  codeFailure,
  COUNTDOWN_EVERY_MS,
  createToyPicks,
  faceFailure,
  lockedOutFor,
  SHAKE_MS,
  shuffledToys,
  SUCCESS_PAUSE_MS,
  unlockFailure,
} from './logic.js';
import { button, card, choice, codeField, errorLine, field, onEnter, para } from './parts.js';
import { formatWait, PAGE, SETUP, UNLOCK } from './texts.js';
import { toyGrid } from './toys.js';

const realFace = { openCamera, captureForVerify, teardown, snapshot: (camera) => snapshotJpeg(camera.video) };
const realTimer = (fn, ms) => {
  const id = setTimeout(fn, ms);
  return () => clearTimeout(id);
};

// buildUnlock(host, deps) → dispose
//   deps: { invoke, settings: { requiredFrames, liveness }, cameraNow: whether level 1 may turn
//   the camera on by itself, opened(), recover(), face?, setTimer?, now? }
export function buildUnlock(host, deps) {
  const { invoke } = deps;
  const face = { ...realFace, ...(deps.face ?? {}) };
  const timers = createTimers(deps.setTimer ?? realTimer);
  const now = deps.now ?? (() => Date.now());
  const frames = Number(deps.settings?.requiredFrames);
  const required = Number.isInteger(frames) && frames > 0 ? frames : 4;
  const strict = deps.settings?.liveness === 'strict';

  let gone = false;
  let id = null; // the attempt
  let run = null; // the face's cancel token
  let camera = null;
  let cameraNow = deps.cameraNow !== false;
  let answers = { password: '', question: null, answer: '' };
  let waitingFace = null; // level 1 waiting for the user to turn the camera on

  const body = el('div', { class: 'safe-unlock-body' });
  const footer = el(
    'div',
    { class: 'safe-footer' },
    button(UNLOCK.forgot, () => deps.recover()),
  );
  host.append(el('div', { class: 'safe-unlock' }, body, footer));

  function cameraOff() {
    run?.cancel();
    run = null;
    if (camera) face.teardown(camera);
    camera = null;
  }

  function show(node, focus) {
    if (gone) return;
    clear(body);
    body.append(node);
    (focus ?? node.querySelector('input, select'))?.focus();
  }

  const levelCard = (n, title, ...children) =>
    card({ kicker: UNLOCK.level(n), title, className: 'safe-step safe-level' }, ...children);

  // A snapshot for a failed level the core asked a photo for; the camera opens for it when
  // it is off, and closes again.
  async function intruder(level) {
    const attempt = id; // the failed one, even when a new attempt starts meanwhile
    let own = null;
    try {
      let cam = camera;
      if (!cam) {
        own = await face.openCamera(undefined, undefined, null);
        cam = own;
      }
      const jpegBase64 = face.snapshot(cam);
      if (typeof jpegBase64 === 'string' && jpegBase64 !== '')
        await invoke('safe_save_intruder', { id: attempt, jpegBase64, level });
    } catch {
      // no camera, or no photo wanted any more: nothing to keep
    } finally {
      if (own) face.teardown(own);
    }
  }

  async function start() {
    waitingFace = null;
    cameraOff();
    id = null;
    answers = { password: '', question: null, answer: '' };
    let answer;
    try {
      answer = await invoke('safe_attempt_start');
    } catch (err) {
      if (gone) return;
      show(
        card(
          { title: PAGE.notAvailable },
          para(errorText(err), 'safe-error'),
          button(PAGE.tryAgain, start, { primary: true }),
        ),
      );
      return;
    }
    if (gone) return;
    if (typeof answer?.id !== 'string') {
      countdown(Number(answer?.retryAfterMs) || 1000);
      return;
    }
    id = answer.id;
    levelFace();
  }

  // A lock-out: the wait counted down, then a new attempt.
  function countdown(ms) {
    cameraOff();
    const until = now() + ms;
    const left = para('', 'safe-countdown');
    show(
      card(
        { kicker: UNLOCK.pausedKicker, title: UNLOCK.pausedTitle, className: 'safe-step safe-paused' },
        para(UNLOCK.pausedLine),
        left,
      ),
    );
    const tick = () => {
      const rest = until - now();
      if (rest <= 0) {
        stop();
        start();
        return;
      }
      left.textContent = UNLOCK.pausedLeft(formatWait(rest));
    };
    const stop = timers.every(tick, COUNTDOWN_EVERY_MS);
    tick();
  }

  // Level 1: the face.
  function levelFace() {
    const line = el('p', { class: 'safe-line', attrs: { role: 'status', 'aria-live': 'polite' } });
    const video = el('video', {
      class: 'safe-video',
      attrs: { muted: true, playsinline: true, 'aria-hidden': 'true' },
    });
    const actions = el('div', { class: 'safe-actions' });
    show(levelCard(1, UNLOCK.faceTitle, el('div', { class: 'safe-camera' }, video), line, actions));

    const offer = (text, label) => {
      line.textContent = text;
      actions.replaceChildren(
        button(
          label,
          () => {
            cameraNow = true;
            capture();
          },
          { primary: true },
        ),
      );
    };

    async function capture() {
      waitingFace = null;
      cameraOff();
      actions.replaceChildren();
      const token = createToken();
      run = token;
      line.textContent = UNLOCK.startingCamera;
      try {
        camera = await face.openCamera(video, undefined, token);
      } catch (err) {
        if (token.cancelled || gone || err?.name === 'CameraCancelled') return;
        offer(UNLOCK.cameraFailures[cameraFailureKind(err)], PAGE.tryAgain);
        return;
      }
      if (token.cancelled) return;
      line.textContent = UNLOCK.lookAndBlink;
      let progress = null;
      let captured;
      try {
        captured = await face.captureForVerify(
          camera,
          { required, strict },
          (p) => {
            if (token.cancelled || !p) return;
            progress = p;
            line.textContent = strict && p.blinked && !p.turned ? UNLOCK.turnHead : UNLOCK.lookAndBlink;
          },
          token,
        );
      } catch (err) {
        if (token.cancelled || gone) return;
        cameraOff();
        offer(UNLOCK.cameraFailures[cameraFailureKind(err)], PAGE.tryAgain);
        return;
      }
      if (token.cancelled) return;
      line.textContent = UNLOCK.checking;
      let result;
      try {
        result = await invoke('safe_verify_face', { id, frames: captured });
      } catch (err) {
        if (gone) return;
        cameraOff();
        offer(errorText(err), PAGE.tryAgain);
        return;
      }
      if (gone || token.cancelled) return;
      if (result?.ok === true) {
        cameraOff();
        line.textContent = UNLOCK.thatsYou;
        await timers.sleep(SUCCESS_PAUSE_MS);
        if (!gone) levelCode();
        return;
      }
      if (result?.captureIntruder === true) await intruder('face');
      cameraOff();
      if (gone) return;
      const wait = lockedOutFor(result);
      if (wait > 0) return countdown(wait);
      if (result?.reason === 'noAttempt') return start();
      offer(faceFailure(result, { progress, strict }, REASON_TEXTS.noTurn), PAGE.tryAgain);
    }

    waitingFace = () => {
      cameraNow = true;
      capture();
    };
    if (cameraNow) capture();
    else offer(PAGE.cameraOff, UNLOCK.turnOnCamera);
  }

  // Level 2: the authenticator code.
  function levelCode() {
    const code = codeField(UNLOCK.codeTitle);
    const error = errorLine();
    const go = button(PAGE.continue, send, { primary: true });
    async function send() {
      const typed = code.input.value.trim();
      if (typed === '') {
        error.set(UNLOCK.codeFormat);
        return;
      }
      go.disabled = true;
      let result;
      try {
        result = await invoke('safe_verify_code', { id, code: typed });
      } catch (err) {
        if (gone) return;
        go.disabled = false;
        error.set(errorText(err));
        return;
      }
      if (gone) return;
      go.disabled = false;
      if (result?.ok === true) return levelPassword();
      if (result?.captureIntruder === true) intruder('code');
      const wait = lockedOutFor(result);
      if (wait > 0) return countdown(wait);
      if (result?.reason === 'noAttempt') return start();
      code.input.value = '';
      error.set(codeFailure(result));
      code.input.focus();
    }
    onEnter([code.input], send);
    show(levelCard(2, UNLOCK.codeTitle, code.row, error.node, el('div', { class: 'safe-actions' }, go)));
  }

  // Level 3: the password; nothing is checked until the end.
  function levelPassword() {
    const pw = field(UNLOCK.passwordTitle, { type: 'password', autocomplete: 'current-password' });
    const go = button(
      PAGE.continue,
      () => {
        if (pw.input.value === '') return pw.input.focus();
        answers.password = pw.input.value;
        levelQuestion();
      },
      { primary: true },
    );
    onEnter([pw.input], () => go.click());
    show(
      levelCard(
        3,
        UNLOCK.passwordTitle,
        para(UNLOCK.passwordLine),
        pw.row,
        el('div', { class: 'safe-actions' }, go),
      ),
    );
  }

  // Level 4: the question and its answer.
  async function levelQuestion() {
    let questions;
    try {
      questions = await invoke('safe_questions');
    } catch (err) {
      if (!gone)
        show(
          levelCard(
            4,
            UNLOCK.questionTitle,
            para(errorText(err), 'safe-error'),
            button(PAGE.startAgain, start),
          ),
        );
      return;
    }
    if (gone) return;
    const list = Array.isArray(questions) ? questions.filter((q) => typeof q === 'string') : [];
    const pick = choice(
      UNLOCK.questionTitle,
      list.map((text, value) => ({ value, text })),
      SETUP.questionPlaceholder,
    );
    const answer = field(UNLOCK.answerLabel, { autocomplete: 'off' });
    const error = errorLine();
    const go = button(
      PAGE.continue,
      () => {
        if (pick.select.value === '') return error.set(UNLOCK.chooseQuestion);
        if (answer.input.value.trim() === '') return error.set(UNLOCK.typeAnswer);
        answers.question = Number(pick.select.value);
        answers.answer = answer.input.value;
        levelToys();
      },
      { primary: true },
    );
    for (const input of [pick.select, answer.input]) input.addEventListener('input', () => error.set(''));
    onEnter([answer.input], () => go.click());
    show(
      levelCard(
        4,
        UNLOCK.questionTitle,
        para(UNLOCK.questionLine),
        pick.row,
        answer.row,
        error.node,
        el('div', { class: 'safe-actions' }, go),
      ),
      pick.select,
    );
  }

  // Level 5: the toys on a freshly shuffled grid.
  let grid = null;
  function levelToys() {
    const picks = createToyPicks();
    const go = button(
      PAGE.continue,
      () => {
        if (picks.complete) opening(picks.picks);
      },
      { primary: true },
    );
    go.disabled = true;
    grid?.dispose();
    grid = toyGrid(picks, shuffledToys(), () => (go.disabled = !picks.complete));
    show(
      levelCard(
        5,
        UNLOCK.toysTitle,
        para(UNLOCK.toysLine),
        grid.node,
        el('div', { class: 'safe-actions' }, go),
      ),
    );
  }

  // Levels 3 to 5 together.
  async function opening(toys) {
    const sent = { id, ...answers, toys };
    answers = { password: '', question: null, answer: '' };
    show(card({ title: UNLOCK.openingTitle, className: 'safe-step safe-busy' }, para(UNLOCK.openingLine)));
    let result;
    try {
      result = await invoke('safe_unlock', sent);
    } catch (err) {
      result = { ok: false, reason: 'error', message: errorText(err) };
    }
    if (gone) return;
    if (result?.ok === true) {
      deps.opened();
      return;
    }
    if (result?.captureIntruder === true) intruder('answers');
    const wait = lockedOutFor(result);
    if (wait > 0) return countdown(wait);
    const said = unlockFailure(result);
    const failed = card(
      { kicker: said.kicker, title: said.title, className: 'safe-step safe-failed safe-shake' },
      para(said.line),
      el('div', { class: 'safe-actions' }, button(PAGE.startAgain, start, { primary: true })),
    );
    show(failed, failed.querySelector('button'));
    timers.later(() => failed.classList.remove('safe-shake'), SHAKE_MS);
  }

  start();
  return {
    // A click or a key after the Safe locked by itself: level 1 may turn the camera on.
    wake() {
      cameraNow = true;
      waitingFace?.();
    },
    dispose() {
      gone = true;
      cameraOff();
      grid?.dispose();
      timers.clearAll();
      answers = null;
      clear(host);
    },
  };
}
