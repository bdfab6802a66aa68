// "Test my face": what the live measurements say. Descriptors go to the core at most every 250 ms
// and one at a time; the verdict names the first problem; "Copy numbers" writes a plain report.
// Free of the browser: the view feeds it the diagnostic records and draws what it answers.
import {
  MAX_BRIGHTNESS,
  median,
  MIN_BRIGHTNESS,
  MIN_FACE_FRACTION,
  MIN_FACE_PX,
  MIN_SHARPNESS,
} from '../../../lib/face/measures.js';

export const DIAGNOSE_EVERY_MS = 250;
export const FAST_FPS = 8;
const KEEP_SCORES = 40;
const KEEP_ALL = 2000;

// deps: { send(descriptor) → Promise<answer of face_diagnose>, now() → ms, changed() }
export function createFaceTest(deps) {
  let inFlight = false;
  let lastSent = -Infinity;
  let answer = null; // the latest { score, threshold, templates, needsReenrol }
  let sample = null; // the latest diagnostic record
  const scores = [];
  const openness = [];
  let stopped = false;

  function offer(descriptor) {
    if (stopped || inFlight || !Array.isArray(descriptor) || descriptor.length === 0) return false;
    const now = deps.now();
    if (now - lastSent < DIAGNOSE_EVERY_MS) return false;
    inFlight = true;
    lastSent = now;
    let answered;
    try {
      answered = Promise.resolve(deps.send(descriptor));
    } catch (err) {
      answered = Promise.reject(err);
    }
    answered
      .then(
        (a) => {
          if (stopped || !a || typeof a !== 'object') return;
          answer = a;
          if (typeof a.score === 'number' && Number.isFinite(a.score) && a.templates > 0 && !a.needsReenrol) {
            scores.push(a.score);
            if (scores.length > KEEP_ALL) scores.shift();
          }
          deps.changed?.();
        },
        () => {},
      )
      .finally(() => {
        inFlight = false;
      });
    return true;
  }

  // One record of diagnose: kept, and its descriptor offered to the core.
  function frame(record) {
    sample = record;
    if (Number.isFinite(record?.openness)) {
      openness.push(record.openness);
      if (openness.length > KEEP_SCORES) openness.shift();
    }
    offer(record?.descriptor);
  }

  return {
    frame,
    offer,
    stop: () => {
      stopped = true;
    },
    get answer() {
      return answer;
    },
    get sample() {
      return sample;
    },
    get scores() {
      return [...scores];
    },
    get openness() {
      return [...openness];
    },
    get inFlight() {
      return inFlight;
    },
  };
}

const two = (n) => (Number.isFinite(n) ? n.toFixed(2) : '—');

// The match: { title, line } or null before the core answered.
export function matchText(answer) {
  if (!answer || typeof answer !== 'object') return null;
  if (answer.needsReenrol) return { title: 'Re-enrol first', line: '' };
  if (!(answer.templates > 0)) return { title: 'Not set up', line: '' };
  const title = answer.score >= answer.threshold ? "Yes, it's you" : 'Not quite';
  return {
    title,
    line: `Similarity ${two(answer.score)} — ${two(answer.threshold)} or more unlocks (the white line).`,
  };
}

const smallestFace = (videoWidth) => Math.max(MIN_FACE_PX, MIN_FACE_FRACTION * (videoWidth || 0));

// The verdict line: the first problem, or that all looks good.
export function verdictText(sample, answer) {
  if (answer && answer.templates === 0 && !answer.needsReenrol) return 'Face unlock is not set up yet';
  if (answer?.needsReenrol) return 'Re-enrol your face';
  const face = sample?.faceVisible === true;
  const q = sample?.quality ?? {};
  if (face) {
    if (q.brightness < MIN_BRIGHTNESS) return 'Needs more light';
    if (q.brightness > MAX_BRIGHTNESS) return 'Too much light';
    if (q.facePx < smallestFace(sample.videoWidth)) return 'Move a little closer';
    if (q.sharpness < MIN_SHARPNESS) return 'The picture is blurry';
    if (answer && answer.score < answer.threshold) return "Doesn't recognise you well here";
  }
  if (sample && sample.fps < FAST_FPS) return 'The camera is slow';
  if (!face) return "Can't see a face";
  return sample.blinks > 0 ? 'Looks good' : 'Looks good — now look at the camera and blink';
}

// The gauges: each { name, value (0 … 1 along the bar), text, ok }.
export function gauges(sample) {
  const q = sample?.quality ?? {};
  const clamp = (x) => Math.min(1, Math.max(0, Number.isFinite(x) ? x : 0));
  const need = smallestFace(sample?.videoWidth);
  const round = (n) => (Number.isFinite(n) ? Math.round(n) : 0);
  return [
    {
      name: 'Light',
      value: clamp(q.brightness / 255),
      text: `Light ${round(q.brightness)} — ${MIN_BRIGHTNESS} to ${MAX_BRIGHTNESS} is right.`,
      ok: q.brightness >= MIN_BRIGHTNESS && q.brightness <= MAX_BRIGHTNESS,
    },
    {
      name: 'Distance',
      value: clamp(q.facePx / (2 * need)),
      text: `Face ${round(q.facePx)} pixels wide — ${round(need)} or more is right.`,
      ok: q.facePx >= need,
    },
    {
      name: 'Sharpness',
      value: clamp(q.sharpness / (4 * MIN_SHARPNESS)),
      text: `Sharpness ${round(q.sharpness)} — ${MIN_SHARPNESS} or more is right.`,
      ok: q.sharpness >= MIN_SHARPNESS,
    },
    {
      name: 'Blinks',
      value: clamp((sample?.blinks ?? 0) / 5),
      text: `Blinks ${sample?.blinks ?? 0}`,
      ok: (sample?.blinks ?? 0) > 0,
    },
    {
      name: 'Speed',
      value: clamp((sample?.fps ?? 0) / (2 * FAST_FPS)),
      text: `${round(sample?.fps)} per second. Pictures checked per second. 8 or more feels instant.`,
      ok: (sample?.fps ?? 0) >= FAST_FPS,
    },
  ];
}

// The plain-text report of "Copy numbers".
export function reportText({ isoTime, sample, answer, scores, openness }) {
  const q = sample?.quality ?? {};
  const fps = sample?.fps ?? 0;
  const lines = [
    `Kelvaris face test (${isoTime})`,
    `Verdict: ${verdictText(sample, answer)}`,
    scores.length > 0
      ? `Similarity min ${two(Math.min(...scores))}, median ${two(median(scores))}, max ${two(Math.max(...scores))} over ${scores.length} frames; threshold ${two(answer?.threshold)}, ${answer?.templates ?? 0} templates`
      : `Similarity: no frames compared; threshold ${two(answer?.threshold)}, ${answer?.templates ?? 0} templates`,
    `Last similarities: ${scores.slice(-KEEP_SCORES).map(two).join(' ')}`,
    `Blinks: ${sample?.blinks ?? 0}`,
    `Frame rate: ${fps > 0 ? fps.toFixed(1) : '0'} per second`,
    `Time per frame: ${Number.isFinite(sample?.inferMs) ? Math.round(sample.inferMs) : '—'} ms`,
    `Setup: ${sample?.setup ?? '—'}`,
    `Eye openness: ${openness.map((v) => v.toFixed(3)).join(' ')}`,
    `Face width: ${Number.isFinite(q.facePx) ? Math.round(q.facePx) : '—'} px`,
    `Brightness: ${Number.isFinite(q.brightness) ? Math.round(q.brightness) : '—'}`,
    `Sharpness: ${Number.isFinite(q.sharpness) ? Math.round(q.sharpness) : '—'}`,
  ];
  return lines.join('\n');
}
