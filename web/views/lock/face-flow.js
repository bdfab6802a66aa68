// The lock view's face flow: the camera (with its retries), up to three capture rounds sent to
// verify_face, the light check, what the user is told meanwhile, the lockout countdown and the
// summary after the last round. Free of the browser: the camera, the capture and the clock come
// in as functions, and what it has to say goes out through `show`.
import { cameraFailureKind } from '../../lib/face/camera-failure.js';
import { MAX_BRIGHTNESS, MIN_BRIGHTNESS } from '../../lib/face/measures.js';
import { errorText } from '../../lib/bridge.js';
import {
  CAMERA_FAILURE_TITLES,
  faceLockedOut,
  faceSummary,
  LIGHT_TIPS,
  progressLines,
  REASON_TEXTS,
  reasonText,
  retryLine,
  scannerState,
  secondsLeft,
  STEP_LABELS,
  TEXTS,
} from './texts.js';
import { createToken } from './timers.js';

export const FACE_ROUNDS = 3;
export const ROUND_GAP_MS = 1300;
export const LIGHT_EVERY_MS = 700;
export const CAMERA_RETRY_MS = Object.freeze([700, 1500, 3000, 5000]);
export const MAX_REOPENS = 4;
export const COUNTDOWN_EVERY_MS = 250;

// Reasons after which the face is off for this challenge: its title, and the line under it.
const FACE_OFF = {
  notEnrolled: TEXTS.anotherWay,
  methodDisabled: TEXTS.anotherWay,
  unknownChallenge: '',
};

// The step row from the last progress record: each step is 'done' once reached, the first one
// not reached is 'current'.
export function stepMarks(progress, strict) {
  const p = progress ?? {};
  const reached = [Boolean(p.faceVisible), p.itsYou === true, Boolean(p.blinked)];
  if (strict) reached.push(Boolean(p.turned));
  const current = reached.indexOf(false);
  return reached.map((done, i) => ({
    label: STEP_LABELS[i],
    mark: done ? 'done' : i === current ? 'current' : 'todo',
  }));
}

export const restingStatus = () => ({
  title: TEXTS.locked,
  sub: TEXTS.clickForFace,
  scanner: 'idle',
  button: null,
  clickable: true,
});

// deps:
//   invoke(name, args) → Promise; id: the challenge
//   options: { required, strict, ways: { pin, osLabel } }
//   face: { openCamera(token) → camera, teardown(camera), captureForVerify(camera, options,
//     progress, token) → frames, brightness(camera) → number or null, snapshot(camera) → Base64
//     JPEG or null }
//   timers: createTimers(…); now() → ms
//   shownNow() → whether the face may use the camera now (mode main: the window is shown)
//   mayRestart() → whether the face may start by itself when a lockout has run out
//   show(status, steps) → the status { title, sub, scanner, button, clickable }; steps or undefined
//   unlocked() → the check passed
export function createFaceFlow(deps) {
  const { invoke, id, options, face, timers, now } = deps;
  const strict = options.strict === true;

  let state = 'off'; // 'off' | 'running' | 'countdown' | 'summary' | 'failed' | 'blocked'
  let run = null; // the running flow's token
  let camera = null;
  let light = null; // 'dark' | 'bright' | null
  let progress = null; // the round's last progress record
  let capturing = false;
  let lastFaceAt = 0;
  let lockedUntil = 0;
  let stopCountdown = null;
  let disposed = false;

  const show = (status, steps) => {
    if (!disposed) deps.show({ button: null, clickable: false, ...status }, steps);
  };
  const tip = () => (light ? LIGHT_TIPS[light] : null);

  function cameraOff() {
    if (camera) face.teardown(camera);
    camera = null;
    capturing = false;
  }

  // Ends the running flow and lets the camera go.
  function cancelRun() {
    run?.cancel();
    run = null;
    cameraOff();
  }

  function showProgress() {
    const noFaceMs = now() - lastFaceAt;
    const lines = progressLines(progress, { strict, light, noFaceMs });
    show({ ...lines, scanner: scannerState(progress) }, stepMarks(progress, strict));
  }

  function watchLight(token) {
    const stop = timers.every(() => {
      if (!camera) return;
      const b = face.brightness(camera);
      if (typeof b !== 'number' || !Number.isFinite(b)) return;
      light = b < MIN_BRIGHTNESS ? 'dark' : b > MAX_BRIGHTNESS ? 'bright' : null;
      if (capturing) showProgress();
    }, LIGHT_EVERY_MS);
    token.onCancel(stop);
  }

  function end(next, status) {
    cancelRun();
    state = next;
    show(status);
  }

  function cameraFailed(err) {
    end('failed', {
      title: CAMERA_FAILURE_TITLES[cameraFailureKind(err)],
      sub: TEXTS.anotherWay,
      scanner: 'off',
      button: TEXTS.tryCameraAgain,
    });
  }

  // The camera, tried again after a while when it is busy, missing or fails otherwise; null
  // when the flow ended meanwhile or the camera cannot be had.
  async function openCamera(token) {
    show({ title: TEXTS.gettingReady, sub: TEXTS.startingCamera, scanner: 'starting' });
    for (let failures = 0; ;) {
      try {
        const opened = await face.openCamera(token);
        if (token.cancelled) {
          face.teardown(opened);
          return null;
        }
        camera = opened;
        return opened;
      } catch (err) {
        if (token.cancelled || err?.name === 'CameraCancelled') return null;
        failures += 1;
        const kind = cameraFailureKind(err);
        if (kind === 'denied' || kind === 'models' || failures > CAMERA_RETRY_MS.length) {
          cameraFailed(err);
          return null;
        }
        show({ title: TEXTS.waitingCamera, sub: TEXTS.waitingCameraLine, scanner: 'starting' });
        await timers.sleep(CAMERA_RETRY_MS[failures - 1], token);
        if (token.cancelled) return null;
        show({ title: TEXTS.gettingReady, sub: TEXTS.startingCamera, scanner: 'starting' });
      }
    }
  }

  function countdown(ms) {
    cancelRun();
    state = 'countdown';
    lockedUntil = now() + ms;
    const tick = () => {
      const left = lockedUntil - now();
      if (left > 0) {
        show({ title: TEXTS.tooManyTries, sub: faceLockedOut(secondsLeft(left)), scanner: 'off' });
        return;
      }
      stopCountdown?.();
      stopCountdown = null;
      state = 'off';
      if (deps.mayRestart()) start();
      else rest();
    };
    stopCountdown?.();
    stopCountdown = timers.every(tick, COUNTDOWN_EVERY_MS);
    tick();
  }

  // The intruder photo the core asked for, from the open camera; nothing without one.
  function photo(method) {
    if (!camera) return;
    let jpegBase64 = null;
    try {
      jpegBase64 = face.snapshot(camera);
    } catch {
      return;
    }
    if (typeof jpegBase64 !== 'string' || jpegBase64 === '') return;
    invoke('save_intruder', { id, jpegBase64, method }).catch(() => {});
  }

  async function flow(token) {
    let round = 0;
    let reopens = 0;
    if (!(await openCamera(token))) return;
    watchLight(token);
    const hint = (descriptor) => invoke('face_hint', { id, descriptor });
    for (;;) {
      progress = null;
      lastFaceAt = now();
      capturing = true;
      showProgress();
      let frames;
      try {
        frames = await face.captureForVerify(
          camera,
          { required: options.required, strict, hint },
          (p) => {
            if (token.cancelled || !p) return;
            progress = p;
            if (p.faceVisible) lastFaceAt = now();
            showProgress();
          },
          token,
        );
      } catch (err) {
        if (token.cancelled) return;
        capturing = false;
        if (err?.name === 'CameraLost' && reopens < MAX_REOPENS) {
          reopens += 1;
          cameraOff();
          if (!(await openCamera(token))) return;
          continue;
        }
        cameraFailed(err);
        return;
      }
      if (token.cancelled) return;
      capturing = false;
      show({ title: TEXTS.checking, sub: '', scanner: 'blinked' });

      let result;
      try {
        result = await invoke('verify_face', { id, frames });
      } catch (err) {
        if (token.cancelled) return;
        end('failed', {
          title: errorText(err),
          sub: TEXTS.anotherWay,
          scanner: 'off',
          button: TEXTS.tryFaceAgain,
        });
        return;
      }
      // A granted check unlocks even when the flow was left meanwhile.
      if (result?.ok === true) {
        deps.unlocked();
        return;
      }
      if (token.cancelled) return;
      if (result?.captureIntruder === true) photo('face');
      let reason = typeof result?.reason === 'string' ? result.reason : 'noMatch';
      if (strict && reason === 'noBlink' && progress?.blinked && !progress.turned) reason = 'noTurn';
      const wait = Number(result?.retryAfterMs);

      if (reason === 'notShown') {
        rest();
        return;
      }
      if (reason === 'reenrol') {
        block('reenrol');
        return;
      }
      if (Object.hasOwn(FACE_OFF, reason)) {
        cancelRun();
        state = 'blocked';
        show({ title: REASON_TEXTS[reason], sub: FACE_OFF[reason], scanner: 'off' });
        return;
      }
      if (reason === 'lockedOut' && wait > 0) {
        countdown(wait);
        return;
      }

      round += 1;
      const last = round >= FACE_ROUNDS;
      const title = reasonText(reason, 'noMatch');
      if (last) {
        end('summary', {
          ...faceSummary(reason, light, options.ways),
          scanner: 'off',
          button: TEXTS.tryFaceAgain,
        });
        return;
      }
      show({
        title,
        sub: tip() ? `${tip()} — trying again` : retryLine(reason),
        scanner: reason === 'noMatch' ? 'notyou' : 'searching',
      });
      await timers.sleep(ROUND_GAP_MS, token);
      if (token.cancelled) return;
    }
  }

  // Starts the face: nothing while it is off for this challenge, the countdown while it is
  // locked out, the resting state while the window is not shown.
  function start() {
    if (disposed || state === 'blocked' || state === 'running') return;
    if (state === 'countdown') return;
    if (!deps.shownNow()) {
      rest();
      return;
    }
    cancelRun();
    state = 'running';
    light = null;
    const token = createToken();
    run = token;
    flow(token).catch((err) => {
      if (!token.cancelled) cameraFailed(err);
    });
  }

  // Stops the face and rests on "Click here to unlock with your face" (the lockout and a face
  // that is off keep what they say).
  function rest() {
    cancelRun();
    if (state === 'blocked' || state === 'countdown') return;
    state = 'off';
    show(restingStatus());
  }

  // Stops the face for another way in; a running flow rests, a summary or failure stays.
  function stop() {
    if (state === 'running') rest();
    else cancelRun();
  }

  function block(reason) {
    cancelRun();
    state = 'blocked';
    show({ title: TEXTS.reenrolTitle, sub: REASON_TEXTS[reason], scanner: 'off' });
  }

  return {
    start,
    stop,
    rest,
    block,
    photo,
    // Everything stops but the camera, which the unlocked sequence lets go at its end.
    halt() {
      run?.cancel();
      run = null;
      capturing = false;
      stopCountdown?.();
      stopCountdown = null;
      state = 'off';
    },
    releaseCamera: cameraOff,
    dispose() {
      cancelRun();
      stopCountdown?.();
      stopCountdown = null;
      disposed = true;
    },
    get running() {
      return state === 'running';
    },
    get blocked() {
      return state === 'blocked';
    },
    get lockedOut() {
      return state === 'countdown';
    },
    get cameraOpen() {
      return camera !== null;
    },
    get state() {
      return state;
    },
  };
}
