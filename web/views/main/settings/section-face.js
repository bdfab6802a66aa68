// The settings page's Face section: enrolling the face again, the face test, the liveness check,
// the sensitivity slider and the number of matching frames.
import { el } from '../../../lib/dom.js';
import { actionRow, choiceGroup, numberRow, section } from './controls.js';
import { openEnrolDialog, openFaceTestDialog } from './face-dialogs.js';
import { REQUIRED_FRAMES, sectionInfo, THRESHOLD, thresholdHelp, wholeNumberIn } from './rules.js';

// (page) → { node, draw(settings, status) }; page.js says what `page` holds.
export function buildFaceSection({ invoke, saver, status, afterEnrol }) {
  const enrolFace = () =>
    openEnrolDialog({ invoke, hadFace: status().faceEnrolled === true, enrolled: afterEnrol });

  const reenrolNotice = el(
    'div',
    { class: 'banner banner-warn set-notice', attrs: { role: 'status' } },
    el('span', {
      class: 'banner-text',
      text: 'Re-enrol your face. Face unlock was rebuilt from real measurements in this version; your old enrolment no longer unlocks.',
    }),
    el('button', {
      class: 'btn banner-action',
      text: 'Re-enrol',
      attrs: { type: 'button' },
      on: { click: () => enrolFace() },
    }),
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
  const sliderHelp = el('p', {
    class: 'set-help',
    text: thresholdHelp(),
    attrs: { id: 'set-threshold-help' },
  });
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
    el(
      'div',
      { class: 'set-slider-head' },
      el('label', { class: 'set-label', text: 'Face sensitivity', attrs: { for: sliderId } }),
      sliderValue,
    ),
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

  function draw(s, st) {
    const enrolled = st.faceEnrolled === true;
    reenrolNotice.hidden = st.faceNeedsReenrol !== true;
    reenrolRow.node.hidden = !enrolled;
    setUpRow.node.hidden = enrolled;
    liveness.set(s.liveness === 'strict' ? 'strict' : 'standard');
    // The slider is left alone while a movement of it waits to be saved.
    if (!saver.pending) {
      const threshold = Number.isFinite(s.faceThreshold) ? s.faceThreshold : THRESHOLD.measuredDefault;
      slider.value = String(threshold);
      sliderValue.textContent = threshold.toFixed(2);
    }
    requiredFrames.input.value = String(s.requiredFrames ?? REQUIRED_FRAMES.fallback);
  }

  const node = section(
    sectionInfo('face'),
    reenrolNotice,
    reenrolRow.node,
    setUpRow.node,
    testFace.node,
    liveness.node,
    sliderNode,
    requiredFrames.node,
  );
  return { node, draw };
}
