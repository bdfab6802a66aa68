// The face enrolment widget: turns the camera on, walks through the seven angles with a ring and
// dots, hands the descriptors to its owner to save, and says what went wrong in words a user can
// act on. The setup wizard's face step and the settings page's re-enrolment both use it.
import { errorText } from '../../lib/bridge.js';
import { cameraFailureKind } from '../../lib/face/camera-failure.js';
import { el } from '../../lib/dom.js';
import { CameraCancelled, ENROL_PROMPTS, enrol, openCamera, teardown } from '../../lib/face/face.js';

export const ENROL_TEXTS = {
  readyTitle: 'Ready when you are',
  readyLine: 'Good light on your face helps. Your face never leaves this laptop.',
  start: 'Turn on camera',
  starting: 'Starting the camera…',
  angle: (n, of) => `Angle ${n} of ${of}`,
  keepInside: 'Move slowly and keep your whole face inside the circle.',
  saving: 'Saving…',
  doneTitle: 'Looking good — face added',
  doneLine: (count) => `${count} angles, encrypted on this laptop.`,
  problemTitle: 'Couldn’t see your face clearly',
  problemLine: (problem) => `${problem}. Face a window or a lamp, and move slowly.`,
  retry: 'Try again',
  skip: 'Set up later',
  skipAfterFailure: 'Continue without face',
  skipNote: 'You’ll unlock with your PIN for now. Add your face any time in Settings › Face.',
};

// The titles and lines of a camera or model failure, by its kind (lib/face/camera-failure.js). The
// desktop's own places stand where the system's settings are meant.
export const CAMERA_FAILURES = {
  none: [
    'No camera found',
    'Plug in a webcam, or set up your face later. You can unlock with your PIN until then.',
  ],
  denied: [
    'Kelvaris isn’t allowed to use the camera',
    'Open your desktop’s privacy settings for the camera, allow apps to use it, then try again.',
  ],
  busy: ['The camera is busy', 'Close any video call or other app using it, then try again.'],
  models: [
    'Face recognition couldn’t start',
    'Restart Kelvaris and try again. You can set up your face later from Settings.',
  ],
  other: ['The camera couldn’t start', 'Try again, or set up your face later from Settings.'],
};

const PROMPT_COUNT = ENROL_PROMPTS.length;

// buildEnrolPanel(container, { onDescriptors(descriptors) → Promise, onSkip?, texts?, done?, face? })
//   → { dispose() }
// `done` (a number of angles) draws the panel as already finished. `face` replaces the camera and
// capture functions ({ openCamera, enrol, teardown }) for tests.
export function buildEnrolPanel(container, options = {}) {
  const texts = { ...ENROL_TEXTS, ...(options.texts ?? {}) };
  const face = { openCamera, enrol, teardown, ...(options.face ?? {}) };

  const video = el('video', {
    class: 'enrol-video',
    attrs: { muted: true, playsinline: true, 'aria-hidden': 'true' },
  });
  const ring = el('div', { class: 'enrol-ring', attrs: { 'aria-hidden': 'true' } });
  const stage = el('div', { class: 'enrol-stage' }, ring, el('div', { class: 'enrol-frame' }, video));
  const dots = el(
    'div',
    { class: 'enrol-dots', attrs: { 'aria-hidden': 'true' } },
    ...ENROL_PROMPTS.map(() => el('span', { class: 'enrol-dot' })),
  );
  const title = el('h3', { class: 'enrol-title' });
  const angle = el('p', { class: 'enrol-angle' });
  const line = el('p', { class: 'enrol-line' });
  const status = el(
    'div',
    { class: 'enrol-status', attrs: { role: 'status', 'aria-live': 'polite' } },
    title,
    angle,
    line,
  );
  const main = el('button', { class: 'btn btn-primary', attrs: { type: 'button' } });
  const skip = options.onSkip ? el('button', { class: 'btn', attrs: { type: 'button' } }) : null;
  const note = el('p', { class: 'enrol-note', text: texts.skipNote, attrs: { hidden: true } });
  const root = el(
    'div',
    { class: 'enrol' },
    stage,
    dots,
    status,
    el('div', { class: 'enrol-actions' }, main, skip),
    note,
  );

  let camera = null;
  let cancel = null; // the running attempt's token
  let disposed = false;
  let failed = false;

  function setRing(done) {
    ring.style.setProperty('--enrol-done', String(Math.max(0, Math.min(1, done / PROMPT_COUNT))));
  }

  function setDots(current, done) {
    [...dots.children].forEach((dot, i) => {
      dot.classList.toggle('enrol-dot-done', i < done);
      dot.classList.toggle('enrol-dot-current', i === current);
    });
  }

  function show({ heading, sub = '', angleText = '', button = null, busy = false, live = false }) {
    title.textContent = heading;
    angle.textContent = angleText;
    angle.hidden = angleText === '';
    line.textContent = sub;
    line.hidden = sub === '';
    stage.classList.toggle('enrol-live', live);
    main.hidden = button === null;
    if (button !== null) main.textContent = button;
    main.disabled = busy;
    if (skip) {
      skip.textContent = failed ? texts.skipAfterFailure : texts.skip;
      note.hidden = !failed;
    }
  }

  function cameraOff() {
    if (camera) face.teardown(camera);
    camera = null;
    video.srcObject = null;
  }

  function stopAttempt() {
    if (cancel) cancel.cancelled = true;
    cancel = null;
    cameraOff();
  }

  function showFailure(heading, sub) {
    failed = true;
    setDots(-1, 0);
    setRing(0);
    show({ heading, sub, button: texts.retry });
  }

  function showDone(count) {
    setDots(-1, PROMPT_COUNT);
    setRing(PROMPT_COUNT);
    show({ heading: texts.doneTitle, sub: texts.doneLine(count) });
    if (skip) skip.hidden = true;
    note.hidden = true;
  }

  // One attempt: camera, the seven angles, then the owner saves what they gave. A newer attempt
  // or dispose() makes an older one drop everything it would still show.
  async function run() {
    stopAttempt();
    const token = { cancelled: false };
    cancel = token;
    const current = () => !disposed && cancel === token;
    setDots(-1, 0);
    setRing(0);
    show({ heading: texts.readyTitle, sub: texts.readyLine, button: texts.starting, busy: true });
    let done = 0;
    let prompt = 0;
    let result;
    try {
      camera = await face.openCamera(video, undefined, token);
      if (!current()) return;
      show({ heading: texts.readyTitle, sub: texts.keepInside, live: true });
      result = await face.enrol(
        camera,
        (index) => {
          if (!current()) return;
          prompt = index;
          setDots(index, done);
          show({
            heading: ENROL_PROMPTS[index],
            angleText: texts.angle(index + 1, PROMPT_COUNT),
            sub: texts.keepInside,
            live: true,
          });
        },
        (count) => {
          if (!current()) return;
          done = count;
          setDots(prompt, done);
          setRing(done);
        },
        token,
        (issue) => {
          if (!current()) return;
          line.textContent = issue ?? texts.keepInside;
          line.hidden = false;
        },
      );
    } catch (err) {
      if (!current()) return;
      cancel = null;
      cameraOff();
      if (!(err instanceof CameraCancelled)) showFailure(...CAMERA_FAILURES[cameraFailureKind(err)]);
      return;
    }
    if (!current() || !result) return;
    cameraOff();
    if (!Array.isArray(result.descriptors)) {
      cancel = null;
      showFailure(texts.problemTitle, texts.problemLine(result.problem ?? 'Look at the camera'));
      return;
    }
    show({ heading: texts.saving, busy: true });
    if (skip) skip.disabled = true;
    try {
      await options.onDescriptors(result.descriptors);
    } catch (err) {
      if (!current()) return;
      cancel = null;
      showFailure(errorText(err), '');
      return;
    } finally {
      if (skip) skip.disabled = false;
    }
    if (!current()) return;
    cancel = null;
    showDone(result.descriptors.length);
  }

  main.addEventListener('click', () => {
    run();
  });
  if (skip) {
    skip.addEventListener('click', () => {
      stopAttempt();
      options.onSkip();
    });
  }

  if (typeof options.done === 'number' && options.done > 0) {
    showDone(options.done);
  } else {
    setRing(0);
    setDots(-1, 0);
    show({ heading: texts.readyTitle, sub: texts.readyLine, button: texts.start });
  }
  container.append(root);

  return {
    dispose() {
      disposed = true;
      stopAttempt();
      root.remove();
    },
  };
}
