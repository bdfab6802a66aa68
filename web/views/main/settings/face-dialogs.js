// The Face section's two dialogs: enrolling the face again (or for the first time) with the
// setup wizard's enrolment panel, and "Test my face" with the live measurements.
import { errorText } from '../../../lib/bridge.js';
import { cameraFailureKind } from '../../../lib/face/camera-failure.js';
import { el } from '../../../lib/dom.js';
import { CameraCancelled, diagnose, openCamera, teardown } from '../../../lib/face/face.js';
import { setFlag } from '../../../lib/storage.js';
import { toast } from '../../../lib/toasts.js';
import { buildEnrolPanel, CAMERA_FAILURES } from '../enrol-panel.js';
import { createFaceTest, gauges, matchText, reportText, verdictText } from './face-test.js';
import { openModal } from '../../../lib/dialog.js';

const CLOSE_AFTER_MS = 900;
const FACE_TESTED_AFTER_MS = 4000;

// The enrolment dialog. `hadFace` chooses its title and the toast; `enrolled()` runs after the
// core saved the face (the page reads the status and settings again).
export function openEnrolDialog({ invoke, hadFace, enrolled }) {
  const modal = openModal({ title: hadFace ? 'Re-enrol face' : 'Set up face unlock', wide: true });
  let closeTimer = null;
  const panel = buildEnrolPanel(modal.body, {
    onDescriptors: async (descriptors) => {
      await invoke('reenrol_face', { descriptors });
      await enrolled();
      toast(hadFace ? 'Face re-enrolled' : 'Face set up. The lock screen offers it now.', { kind: 'ok' });
      closeTimer = setTimeout(() => modal.close(true), CLOSE_AFTER_MS);
    },
  });
  const close = el('button', { class: 'btn', text: 'Close', attrs: { type: 'button' } });
  close.addEventListener('click', () => modal.close(false));
  modal.buttons.append(close);
  modal.box.querySelector('.enrol button')?.focus();
  modal.closed.then(() => {
    clearTimeout(closeTimer);
    panel.dispose();
  });
  return modal;
}

// One bar of the test: its name, a fill and its text.
function gaugeNode() {
  const fill = el('span', { class: 'gauge-fill' });
  const text = el('span', { class: 'gauge-text' });
  const node = el(
    'div',
    { class: 'gauge' },
    el('span', { class: 'gauge-bar', attrs: { 'aria-hidden': 'true' } }, fill),
    text,
  );
  return {
    node,
    draw(g) {
      fill.style.setProperty('width', `${Math.round(g.value * 100)}%`);
      node.classList.toggle('gauge-bad', !g.ok);
      text.textContent = g.text;
    },
  };
}

// "Test my face": the camera, the similarity against the enrolled face, and the gauges.
export function openFaceTestDialog({ invoke }) {
  const modal = openModal({ title: 'Test my face', wide: true });
  const cancel = { cancelled: false };
  let camera = null;

  const video = el('video', {
    class: 'test-video',
    attrs: { muted: true, playsinline: true, 'aria-hidden': 'true' },
  });
  const matchTitle = el('p', { class: 'test-match' });
  const matchLine = el('p', { class: 'test-match-line' });
  const scoreFill = el('span', { class: 'gauge-fill' });
  const thresholdMark = el('span', { class: 'test-threshold' });
  const scoreBar = el(
    'span',
    { class: 'gauge-bar test-score', attrs: { 'aria-hidden': 'true' } },
    scoreFill,
    thresholdMark,
  );
  const verdict = el('p', { class: 'test-verdict', attrs: { role: 'status', 'aria-live': 'polite' } });
  const bars = Array.from({ length: 5 }, gaugeNode);
  modal.body.append(
    el(
      'div',
      { class: 'test-layout' },
      el('div', { class: 'test-camera' }, video),
      el(
        'div',
        { class: 'test-readings' },
        matchTitle,
        scoreBar,
        matchLine,
        verdict,
        ...bars.map((b) => b.node),
      ),
    ),
  );
  verdict.textContent = 'Starting the camera…';

  const test = createFaceTest({
    now: () => performance.now(),
    send: (descriptor) => invoke('face_diagnose', { descriptor }),
    changed: () => draw(),
  });

  function draw() {
    const answer = test.answer;
    const match = matchText(answer);
    matchTitle.textContent = match?.title ?? '';
    matchLine.textContent = match?.line ?? '';
    const score = Number.isFinite(answer?.score) ? answer.score : 0;
    scoreFill.style.setProperty('width', `${Math.round(Math.min(1, Math.max(0, score)) * 100)}%`);
    if (Number.isFinite(answer?.threshold))
      thresholdMark.style.setProperty('left', `${Math.round(answer.threshold * 100)}%`);
    thresholdMark.hidden = !Number.isFinite(answer?.threshold);
    if (test.sample) {
      verdict.textContent = verdictText(test.sample, answer);
      gauges(test.sample).forEach((g, i) => bars[i].draw(g));
    }
  }

  const copy = el('button', { class: 'btn', text: 'Copy numbers', attrs: { type: 'button' } });
  copy.addEventListener('click', async () => {
    const text = reportText({
      isoTime: new Date().toISOString(),
      sample: test.sample,
      answer: test.answer,
      scores: test.scores,
      openness: test.openness,
    });
    try {
      await navigator.clipboard.writeText(text);
      toast('Numbers copied', { kind: 'ok' });
    } catch (err) {
      toast(errorText(err), { kind: 'err' });
    }
  });
  const close = el('button', { class: 'btn btn-primary', text: 'Close', attrs: { type: 'button' } });
  close.addEventListener('click', () => modal.close(true));
  modal.buttons.append(copy, close);
  close.focus();

  // Home's checklist counts the face as tested once this stayed open a while.
  const testedTimer = setTimeout(() => setFlag('kelvaris.home.faceTested', true), FACE_TESTED_AFTER_MS);

  (async () => {
    try {
      camera = await openCamera(video, undefined, cancel);
      if (cancel.cancelled) return;
      await diagnose(
        camera,
        (record) => {
          if (cancel.cancelled) return;
          test.frame(record);
          draw();
        },
        cancel,
      );
    } catch (err) {
      if (cancel.cancelled || err instanceof CameraCancelled) return;
      const [title, line] = CAMERA_FAILURES[cameraFailureKind(err)];
      verdict.textContent = `${title}. ${line}`;
    }
  })();

  modal.closed.then(() => {
    cancel.cancelled = true;
    test.stop();
    clearTimeout(testedTimer);
    if (camera) teardown(camera);
  });
  return modal;
}
