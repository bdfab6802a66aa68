// The capture procedures over analysed frames: the burst for a verification and the enrolment's
// seven prompts. They take the camera and the models as functions (`deps`), so that node can run
// them on a fake clock with made-up frames; lib/face/face.js gives them the real ones.
import {
  blinkSeen,
  ENROL_PROMPTS,
  enrolIssue,
  EXTRA_DESCRIPTORS,
  FRONTAL_PROMPTS,
  HINT_INTERVAL_MS,
  HINT_PENDING,
  isDescriptorFrame,
  isSlowCamera,
  isUsable,
  KEEP_FRAMES,
  KEEP_FRAMES_STRICT,
  median,
  recentRun,
  STRICT_EXTENSION_MS,
  toFaceFrame,
  TURN,
  turnSeen,
  VERIFY_TIMEOUT_MS,
  wantFullFrame,
} from './measures.js';

export const ENROL_WAIT_MS = 900;
export const ENROL_PROMPT_MS = 8000;
export const ENROL_RETRY_MS = 60;
export const ENROL_NEEDED = Math.ceil(ENROL_PROMPTS.length / 2);

// A cancel token is an abort signal or an object with a `cancelled` flag.
export const isCancelled = (token) => Boolean(token && (token.aborted || token.cancelled));

// Frames analysed in the last second of frame time.
const framesPerSecond = (frames, t) => frames.filter((f) => f.t > t - 1000).length;

// The burst for one verification. deps: now() → ms; waitFrame() → a new video frame is there;
// analyse(full) → a frame without `t` (the full set with the descriptor model, or eyes only);
// hasEyesSet; pause() → yields to the page. Returns every kept frame as the core's record.
export async function runVerifyCapture(deps, { required, strict = false, hint } = {}, progress, cancel) {
  const frames = [];
  const answers = new Map(); // frame → hint answer (strict only)
  const answerOf = (f) => answers.get(f);
  const keep = strict ? KEEP_FRAMES_STRICT : KEEP_FRAMES;
  const needed = required + EXTRA_DESCRIPTORS;
  const start = deps.now();
  let deadline = Infinity;
  let firstBlinkAt = null;
  let itsYou = null;
  let hintInFlight = false;
  let lastHintT = -Infinity;
  let turnPhase = false;

  const limit = () =>
    strict && firstBlinkAt !== null
      ? Math.max(deadline, Math.min(deadline + STRICT_EXTENSION_MS, firstBlinkAt + STRICT_EXTENSION_MS))
      : deadline;

  while (deps.now() < limit() && !isCancelled(cancel)) {
    await deps.waitFrame();
    if (isCancelled(cancel) || deps.now() >= limit()) break;
    const forceEyes = strict && turnPhase && !isSlowCamera(recentRun(frames));
    const full = wantFullFrame(recentRun(frames), forceEyes, deps.hasEyesSet);
    const t = deps.now() - start;
    const frame = { ...(await deps.analyse(full)), t };
    if (deadline === Infinity) deadline = deps.now() + VERIFY_TIMEOUT_MS;
    frames.push(frame);
    if (frames.length > keep) answers.delete(frames.shift());
    if (!isUsable(frame)) itsYou = null;

    if (
      hint &&
      isDescriptorFrame(frame) &&
      !hintInFlight &&
      frame.t - lastHintT >= HINT_INTERVAL_MS &&
      (!turnPhase || Math.abs(frame.yaw) >= TURN.turned)
    ) {
      hintInFlight = true;
      lastHintT = frame.t;
      if (strict) answers.set(frame, HINT_PENDING);
      Promise.resolve()
        .then(() => hint(frame.descriptor))
        .then(
          (answer) => {
            hintInFlight = false;
            if (answer !== true && answer !== false) {
              answers.delete(frame);
              return;
            }
            if (!turnPhase || answer === true) itsYou = answer;
            if (strict && frames.includes(frame)) answers.set(frame, answer);
          },
          () => {
            hintInFlight = false;
            answers.delete(frame);
          },
        );
    }

    const run = recentRun(frames);
    const blinked = blinkSeen(run);
    const turned = !strict || turnSeen(run, answerOf);
    const descriptors = run.filter(isDescriptorFrame).length;
    if (blinked && firstBlinkAt === null) firstBlinkAt = deps.now();
    if (strict) turnPhase = blinked && descriptors >= needed;
    progress?.({
      faceVisible: isUsable(frame),
      itsYou,
      blinked,
      turned: strict && turned,
      fps: framesPerSecond(frames, frame.t),
    });
    if (descriptors >= needed && blinked && turned) break;
    await deps.pause();
  }
  return frames.map(toFaceFrame);
}

// The enrolment: one clean descriptor per prompt at most. deps: now(); sleep(ms); analyse() →
// {frame, quality, videoWidth} with the full set. Callbacks: prompt(index), progress(done, 7),
// issue(text or null). Returns {descriptors}, {problem}, or nothing when cancelled.
export async function runEnrol(deps, { prompt, progress, issue } = {}, cancel) {
  await deps.analyse(); // the first detection compiles the models' shaders
  const descriptors = [];
  const problems = new Map();
  for (let i = 0; i < ENROL_PROMPTS.length; i += 1) {
    if (isCancelled(cancel)) return undefined;
    prompt?.(i);
    issue?.(null);
    await deps.sleep(ENROL_WAIT_MS);
    const end = deps.now() + ENROL_PROMPT_MS;
    while (deps.now() < end) {
      if (isCancelled(cancel)) return undefined;
      const { frame, quality, videoWidth } = await deps.analyse();
      if (isCancelled(cancel)) return undefined;
      const text = enrolIssue(frame, quality, videoWidth, FRONTAL_PROMPTS[i]);
      issue?.(text);
      if (text === null) {
        descriptors.push([...frame.descriptor]);
        break;
      }
      problems.set(text, (problems.get(text) ?? 0) + 1);
      await deps.sleep(ENROL_RETRY_MS);
    }
    progress?.(descriptors.length, ENROL_PROMPTS.length);
  }
  if (isCancelled(cancel)) return undefined;
  if (descriptors.length >= ENROL_NEEDED) return { descriptors };
  let problem = 'Look at the camera';
  let most = 0;
  for (const [text, count] of problems) {
    if (count > most) {
      most = count;
      problem = text;
    }
  }
  return { problem };
}

export const DIAGNOSE_KEEP = 60;
export const DIAGNOSE_BLINK_MS = 1500;

// The endless measurement stream of the settings page, until cancelled. deps: now(); waitFrame();
// hasEyesSet; pause(); analyse(full) → {frame (without t), eyeWidthRatio, quality, inferMs};
// about() → {videoWidth, backend, setup}. `report` receives one record a frame.
export async function runDiagnose(deps, report, cancel) {
  const frames = [];
  const start = deps.now();
  let blinks = 0;
  let lastBlinkT = -Infinity;
  while (!isCancelled(cancel)) {
    await deps.waitFrame();
    if (isCancelled(cancel)) break;
    const full = wantFullFrame(recentRun(frames), false, deps.hasEyesSet);
    const t = deps.now() - start;
    const analysed = await deps.analyse(full);
    if (isCancelled(cancel)) break;
    const frame = { ...analysed.frame, t };
    frames.push(frame);
    if (frames.length > DIAGNOSE_KEEP) frames.shift();
    const run = recentRun(frames);
    if (t - lastBlinkT > DIAGNOSE_BLINK_MS && blinkSeen(run.filter((f) => f.t > t - DIAGNOSE_BLINK_MS))) {
      blinks += 1;
      lastBlinkT = t;
    }
    const last = run.at(-1) === frame ? run.slice(-6, -1) : run.slice(-5);
    const before = last.map((f) => f.eyeRatio).filter(Number.isFinite);
    report({
      faceVisible: isUsable(frame),
      descriptor: [...frame.descriptor],
      openness: frame.eyeRatio,
      baseline: before.length >= 2 ? median(before) : NaN,
      blinks,
      fps: framesPerSecond(frames, t),
      yaw: frame.yaw,
      pitch: frame.pitch,
      quality: analysed.quality,
      eyeWidthRatio: analysed.eyeWidthRatio,
      aspect: frame.aspect,
      inferMs: analysed.inferMs,
      ...deps.about(),
    });
    await deps.pause();
  }
}
