// What the page reads from one analysed camera frame, and the evidence it gathers over a run of
// frames: the eye and face measures from the mesh, blinks, head turns, which model set to use next
// and what stops an enrolment sample. Plain functions over plain records, so that they run the
// same in the page and under node. The core makes the decision itself; these only tell the page
// when to stop capturing and what to say.

export const VERIFY_TIMEOUT_MS = 15000;
export const DETECT_LIMIT_MS = Object.freeze({ first: 90000, next: 20000 });
export const MIN_FACE_PX = 112;
export const MIN_FACE_FRACTION = 0.14;
export const MIN_BRIGHTNESS = 55;
export const MAX_BRIGHTNESS = 215;
export const MIN_SHARPNESS = 12;
export const FRONTAL_RAD = 0.3;
export const ANGLED_RAD = 0.7;
export const ENROL_PROMPTS = Object.freeze([
  'Look straight at the camera',
  'Turn slightly to your left',
  'Turn slightly to your right',
  'Tilt your chin up a little',
  'Tilt your chin down a little',
  'Lean a little closer',
  'Look straight again',
]);
// Which prompts want the face straight on; the others allow an angled face.
export const FRONTAL_PROMPTS = Object.freeze([true, false, false, false, false, true, true]);

export const BLINK = Object.freeze({
  drop: 0.25, // the closed frame is at most 75 % of the open eyes before it
  reopen: 0.15, // reopened at 85 % of them
  before: 5,
  beforeAtLeast: 2,
  withinMs: 1000,
  aspectSteadiness: 0.06,
});
export const TURN = Object.freeze({
  turned: 0.55,
  frontal: 0.15,
  hintFree: 0.7,
  spread: 0.2,
  windowSpread: 0.45,
  slowWindowSpread: 0.4,
  slowIntervalMs: 150,
});
export const STRICT_EXTENSION_MS = 8000;
export const EXTRA_DESCRIPTORS = 3;
export const KEEP_FRAMES = 150;
export const KEEP_FRAMES_STRICT = 240;
export const HINT_INTERVAL_MS = 300;

// Landmarks of the mesh used by the measures.
const LID = Object.freeze({ rightUpper: 159, rightLower: 145, leftUpper: 386, leftLower: 374 });
const BRIDGE = 168;
const NOSE_TIP = 1;
const EYE_CORNERS = Object.freeze({ rightOuter: 33, rightInner: 133, leftInner: 362, leftOuter: 263 });

function distance(mesh, a, b) {
  const p = mesh?.[a];
  const q = mesh?.[b];
  if (!p || !q) return NaN;
  return Math.hypot(p[0] - q[0], p[1] - q[1]);
}

const ratio = (num, den) => (den === 0 ? NaN : num / den);

// The mean of the two lid gaps over the length from the bridge of the nose to its tip.
export function eyeOpenness(mesh) {
  const gaps =
    (distance(mesh, LID.rightUpper, LID.rightLower) + distance(mesh, LID.leftUpper, LID.leftLower)) / 2;
  return ratio(gaps, distance(mesh, BRIDGE, NOSE_TIP));
}

// The bridge-to-tip length over the mean width of the eyes: steady while the head holds still.
export function faceAspect(mesh) {
  const widths =
    (distance(mesh, EYE_CORNERS.rightOuter, EYE_CORNERS.rightInner) +
      distance(mesh, EYE_CORNERS.leftInner, EYE_CORNERS.leftOuter)) /
    2;
  return ratio(distance(mesh, BRIDGE, NOSE_TIP), widths);
}

// Each eye's lid gap over its width, averaged; the diagnostics show it.
export function eyeWidthRatio(mesh) {
  const right = ratio(
    distance(mesh, LID.rightUpper, LID.rightLower),
    distance(mesh, EYE_CORNERS.rightOuter, EYE_CORNERS.rightInner),
  );
  const left = ratio(
    distance(mesh, LID.leftUpper, LID.leftLower),
    distance(mesh, EYE_CORNERS.leftInner, EYE_CORNERS.leftOuter),
  );
  return (right + left) / 2;
}

export const emptyFrame = (t) => ({
  descriptor: [],
  eyeRatio: NaN,
  yaw: 0,
  aspect: NaN,
  t,
  box: [],
  pitch: 0,
});

const angle = (value) => (Number.isFinite(value) ? value : 0);

// One analysed frame from the library's face (or none). `withDescriptor` says whether the set
// had the descriptor model: such a frame without an embedding is empty, and an eyes-only frame
// is empty unless both measures are known.
export function frameFromFace(face, t, withDescriptor) {
  if (!face) return emptyFrame(t);
  const eyeRatio = eyeOpenness(face.mesh);
  const aspect = faceAspect(face.mesh);
  const measures = {
    eyeRatio,
    yaw: angle(face.rotation?.angle?.yaw),
    aspect,
    t,
    box: Array.isArray(face.box) ? [...face.box] : [],
    pitch: angle(face.rotation?.angle?.pitch),
  };
  if (withDescriptor) {
    const embedding = face.embedding;
    if (!embedding || embedding.length === 0) return emptyFrame(t);
    return { descriptor: Array.from(embedding), ...measures };
  }
  if (!Number.isFinite(eyeRatio) || !Number.isFinite(aspect)) return emptyFrame(t);
  return { descriptor: [], ...measures };
}

export const isDescriptorFrame = (f) => f.descriptor.length > 0;
export const isUsable = (f) =>
  isDescriptorFrame(f) || (Number.isFinite(f.eyeRatio) && Number.isFinite(f.aspect));

// The record the core receives: no box, no pitch, unknown measures as null, whole milliseconds.
export function toFaceFrame(f) {
  return {
    descriptor: [...f.descriptor],
    eyeRatio: Number.isFinite(f.eyeRatio) ? f.eyeRatio : null,
    yaw: f.yaw,
    aspect: Number.isFinite(f.aspect) ? f.aspect : null,
    t: Math.round(f.t),
  };
}

// The usable frames at the end of the capture, in capture order. A frame without a face is
// stepped over; three in a row end the run.
export function recentRun(frames) {
  const run = [];
  let misses = 0;
  for (let i = frames.length - 1; i >= 0; i -= 1) {
    if (isUsable(frames[i])) {
      misses = 0;
      run.push(frames[i]);
    } else if (++misses === 3) break;
  }
  return run.reverse();
}

// The median; of an even count, the mean of the two middle values.
export function median(values) {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Whether the frames show a blink: eyes closing against the few frames before them, with the face
// shape steady (a nod is not a blink), and reopening within a second. `classify(frame)` says
// whether a frame is the enrolled person's (true), not (false) or unknown (null); the frames
// around the blink must be known to be theirs.
export function findBlink(frames, classify) {
  const classes = frames.map((f) => classify(f));
  const known = frames.map((f) => Number.isFinite(f.eyeRatio));
  const eyes = frames.map((_, i) => i).filter((i) => known[i]);
  for (let j = BLINK.beforeAtLeast; j < eyes.length; j += 1) {
    const s = eyes[j];
    const before = eyes.slice(Math.max(0, j - BLINK.before), j);
    const base = median(before.map((i) => frames[i].eyeRatio));
    if (!(base > 0) || !(frames[s].eyeRatio <= (1 - BLINK.drop) * base)) continue;
    if (!before.some((i) => classes[i] === true)) continue;
    const m = median(before.map((i) => frames[i].aspect).filter(Number.isFinite));
    if (!(m > 0) || !(Math.abs(frames[s].aspect / m - 1) <= BLINK.aspectSteadiness)) continue;
    if (reopensAfter(frames, classes, eyes.slice(j + 1), s, base)) return true;
  }
  return false;
}

function reopensAfter(frames, classes, later, s, base) {
  const open = (i) => frames[i].eyeRatio >= (1 - BLINK.reopen) * base;
  const inTime = (i) => frames[i].t - frames[s].t <= BLINK.withinMs;
  for (const p of later) {
    if (!inTime(p) || !open(p)) continue;
    if (classes[p] === true) return true;
    if (classes[p] === false) continue;
    // An unknown reopening frame counts when the next known frame is theirs, still within the
    // second, and no frame of someone else with open eyes came between.
    let next = p + 1;
    while (next < frames.length && classes[next] !== true && classes[next] !== false) next += 1;
    if (next >= frames.length || classes[next] !== true || !inTime(next)) continue;
    let strangerBetween = false;
    for (let i = s + 1; i < p; i += 1) {
      if (classes[i] === false && Number.isFinite(frames[i].eyeRatio) && open(i)) strangerBetween = true;
    }
    if (!strangerBetween) return true;
  }
  return false;
}

const descriptorKnown = (f) => (isDescriptorFrame(f) ? true : null);

// A blink among frames where only descriptor frames are known to show the face.
export const blinkSeen = (frames) => findBlink(frames, descriptorKnown);

// A camera is slow when its usable frames come 150 ms or more apart (the median interval).
export function isSlowCamera(frames) {
  const usable = frames.filter(isUsable);
  if (usable.length < 2) return false;
  const gaps = usable.slice(1).map((f, i) => f.t - usable[i].t);
  return median(gaps) >= TURN.slowIntervalMs;
}

const validYaw = (yaw) => Number.isFinite(yaw) && Math.abs(yaw) <= Math.PI / 2;

export function yawSpread(frames) {
  const yaws = frames.map((f) => f.yaw).filter(validYaw);
  return yaws.length === 0 ? 0 : Math.max(...yaws) - Math.min(...yaws);
}

// Hint answers of a strict capture, per frame: true, false, 'pending' (in flight) or undefined.
export const HINT_PENDING = 'pending';

// How a strict capture classifies a frame for the turn: a descriptor frame by its hint answer
// (false while in flight, and without a hint, true only for a face not turned too far to hint
// at); an eyes-only frame is unknown.
export function turnClass(frame, answer) {
  if (!isDescriptorFrame(frame)) return null;
  if (answer === true || answer === false) return answer;
  if (answer === HINT_PENDING) return false;
  return Math.abs(frame.yaw) < TURN.hintFree;
}

// Whether a strict capture's run shows the head turned clearly to one side and back by the same
// person. `answerOf(frame)` gives the frame's hint answer.
export function turnSeen(frames, answerOf) {
  if (yawSpread(frames) < TURN.spread) return false;
  const classes = frames.map((f) => turnClass(f, answerOf(f)));
  const trueYaws = frames
    .filter((f, i) => classes[i] === true && validYaw(f.yaw))
    .map((f) => Math.abs(f.yaw));
  if (!trueYaws.some((y) => y >= TURN.turned) || !trueYaws.some((y) => y <= TURN.frontal)) return false;

  const trusted = classes.map((c, i) => {
    if (c === true) return true;
    if (c === false) return false;
    let before = i - 1;
    while (before >= 0 && classes[before] === null) before -= 1;
    let after = i + 1;
    while (after < classes.length && classes[after] === null) after += 1;
    return before >= 0 && after < classes.length && classes[before] === true && classes[after] === true;
  });
  const slow = isSlowCamera(frames);
  const w = slow ? 2 : 3;
  const needed = slow ? TURN.slowWindowSpread : TURN.windowSpread;
  const valid = frames.map((f, i) => i).filter((i) => validYaw(frames[i].yaw));
  const medians = [];
  for (let k = 0; k + w <= valid.length; k += 1) {
    const win = valid.slice(k, k + w);
    if (win.every((i) => trusted[i])) medians.push(median(win.map((i) => frames[i].yaw)));
  }
  if (medians.length === 0 || Math.max(...medians) - Math.min(...medians) < needed) return false;

  const turnedDescriptors = frames.filter(
    (f) => isDescriptorFrame(f) && validYaw(f.yaw) && Math.abs(f.yaw) >= TURN.turned,
  );
  if (turnedDescriptors.some((f) => answerOf(f) === true)) return true;
  const unhinted = turnedDescriptors.filter(
    (f) => Math.abs(f.yaw) < TURN.hintFree && answerOf(f) === undefined,
  );
  return unhinted.length >= 2;
}

// Whether the next frame needs the full set (with the descriptor model) rather than the faster
// eyes-only set: for a first frame, at least every third frame, and right after the eyes reopen,
// when the next frame must confirm whose face it is.
export function wantFullFrame(run, forceEyes, hasEyesSet = true) {
  if (!hasEyesSet || run.length === 0) return true;
  if (!run.slice(-2).some(isDescriptorFrame)) return true;
  if (forceEyes) return false;
  if (blinkSeen(run)) return true;
  const last = run[run.length - 1];
  return blinkSeen([...run, { ...last, descriptor: [0] }]);
}

// The first reason an enrolment frame is not good enough, or null.
export function enrolIssue(frame, quality, videoWidth, frontal) {
  if (!isDescriptorFrame(frame)) return 'Look at the camera';
  if (quality.facePx < Math.max(MIN_FACE_PX, MIN_FACE_FRACTION * videoWidth)) return 'Move a little closer';
  if (quality.brightness < MIN_BRIGHTNESS) return 'More light on your face, please';
  if (quality.brightness > MAX_BRIGHTNESS) return 'Too bright — avoid direct light behind or on you';
  if (quality.sharpness < MIN_SHARPNESS) return 'Hold still for a moment';
  const turned = Math.max(Math.abs(frame.yaw), Math.abs(frame.pitch));
  if (frontal && turned > FRONTAL_RAD) return 'Face the camera straight on';
  if (!frontal && turned > ANGLED_RAD) return 'Not quite so far — turn back a little';
  return null;
}

export const QUALITY_SIZE = 64;

// Brightness (mean grey) and sharpness (variance of the four-neighbour Laplacian over the inner
// pixels) of a square RGBA picture of the face, `size` pixels a side.
export function pictureQuality(rgba, size = QUALITY_SIZE) {
  const grey = new Float64Array(size * size);
  let sum = 0;
  for (let i = 0; i < size * size; i += 1) {
    grey[i] = 0.299 * rgba[i * 4] + 0.587 * rgba[i * 4 + 1] + 0.114 * rgba[i * 4 + 2];
    sum += grey[i];
  }
  let n = 0;
  let mean = 0;
  let m2 = 0;
  for (let y = 1; y < size - 1; y += 1) {
    for (let x = 1; x < size - 1; x += 1) {
      const i = y * size + x;
      const lap = grey[i - 1] + grey[i + 1] + grey[i - size] + grey[i + size] - 4 * grey[i];
      n += 1;
      const d = lap - mean;
      mean += d / n;
      m2 += d * (lap - mean);
    }
  }
  return { brightness: sum / (size * size), sharpness: n ? m2 / n : 0 };
}
