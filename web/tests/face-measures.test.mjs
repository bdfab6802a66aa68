// The face measures from fixed meshes, and the evidence over runs of made-up frames: blinks, head
// turns, the recent run, the choice of model set, the enrolment's problems and the core's record.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  blinkSeen,
  emptyFrame,
  enrolIssue,
  eyeOpenness,
  eyeWidthRatio,
  faceAspect,
  findBlink,
  frameFromFace,
  HINT_PENDING,
  isSlowCamera,
  median,
  pictureQuality,
  recentRun,
  toFaceFrame,
  turnSeen,
  wantFullFrame,
} from '../lib/face/measures.js';

// A mesh of 468 points with the measured landmarks placed: bridge (168) to nose tip (1) 100 px
// long, both eyes 40 px wide, both lid gaps `gap` px.
function mesh({ gap = 30, bridge = 100, eyeWidth = 40, leftGap = gap } = {}) {
  const m = Array.from({ length: 468 }, () => [0, 0, 0]);
  m[168] = [200, 200, 5];
  m[1] = [200, 200 + bridge, -20];
  m[33] = [150, 190, 0];
  m[133] = [150 + eyeWidth, 190, 0];
  m[362] = [210, 190, 0];
  m[263] = [210 + eyeWidth, 190, 0];
  m[159] = [170, 185, 0];
  m[145] = [170, 185 + gap, 7]; // the third coordinate never counts
  m[386] = [230, 185, 0];
  m[374] = [230, 185 + leftGap, 0];
  return m;
}

const close = (got, want) => assert.ok(Math.abs(got - want) < 1e-9, `${got} ≠ ${want}`);

describe('the measures of a mesh', () => {
  const cases = [
    ['open eyes', mesh({ gap: 30 }), 0.3, 2.5, 0.75],
    ['closed eyes', mesh({ gap: 6 }), 0.06, 2.5, 0.15],
    ['one eye closed', mesh({ gap: 30, leftGap: 10 }), 0.2, 2.5, 0.5],
    ['a longer nose', mesh({ bridge: 120 }), 0.25, 3, 0.75],
    ['bridge and tip on one point', mesh({ bridge: 0 }), NaN, 0, 0.75],
    ['eyes without width', mesh({ eyeWidth: 0 }), 0.3, NaN, NaN],
    ['a landmark missing', mesh().slice(0, 300), NaN, NaN, NaN],
    ['no mesh', undefined, NaN, NaN, NaN],
  ];
  for (const [name, m, eye, aspect, width] of cases) {
    it(name, () => {
      for (const [got, want] of [
        [eyeOpenness(m), eye],
        [faceAspect(m), aspect],
        [eyeWidthRatio(m), width],
      ]) {
        if (Number.isNaN(want)) assert.ok(Number.isNaN(got), `${got} should be NaN`);
        else close(got, want);
      }
    });
  }
});

describe('frames from the library', () => {
  const face = (extra = {}) => ({
    box: [10, 20, 200, 210],
    mesh: mesh(),
    rotation: { angle: { yaw: 0.1, pitch: -0.2, roll: 0 } },
    embedding: [0.5, -0.25],
    ...extra,
  });
  const cases = [
    [
      'a face, full set',
      face(),
      true,
      {
        descriptor: [0.5, -0.25],
        eyeRatio: 0.3,
        yaw: 0.1,
        aspect: 2.5,
        t: 7,
        box: [10, 20, 200, 210],
        pitch: -0.2,
      },
    ],
    [
      'a face, eyes set',
      face(),
      false,
      { descriptor: [], eyeRatio: 0.3, yaw: 0.1, aspect: 2.5, t: 7, box: [10, 20, 200, 210], pitch: -0.2 },
    ],
    ['no face', null, true, emptyFrame(7)],
    ['no embedding with the full set', face({ embedding: [] }), true, emptyFrame(7)],
    ['eyes set, an unknown measure', face({ mesh: mesh({ bridge: 0 }) }), false, emptyFrame(7)],
    [
      'angles missing or not finite',
      face({ rotation: { angle: { yaw: NaN } } }),
      false,
      { descriptor: [], eyeRatio: 0.3, yaw: 0, aspect: 2.5, t: 7, box: [10, 20, 200, 210], pitch: 0 },
    ],
  ];
  for (const [name, input, full, want] of cases) {
    it(name, () => {
      const got = frameFromFace(input, 7, full);
      assert.deepEqual(
        { ...got, eyeRatio: round(got.eyeRatio), aspect: round(got.aspect) },
        { ...want, eyeRatio: round(want.eyeRatio), aspect: round(want.aspect) },
      );
    });
  }
  it("copies the embedding rather than keeping the library's array", () => {
    const embedding = new Float32Array([1, 2]);
    const got = frameFromFace(face({ embedding }), 0, true);
    assert.ok(Array.isArray(got.descriptor));
    embedding[0] = 9;
    assert.deepEqual(got.descriptor, [1, 2]);
  });
});

function round(x) {
  return Number.isFinite(x) ? Math.round(x * 1e9) / 1e9 : String(x);
}

describe('toFaceFrame', () => {
  const cases = [
    [
      'a descriptor frame',
      {
        descriptor: [0.1, 0.2],
        eyeRatio: 0.3,
        yaw: -0.4,
        aspect: 2.5,
        t: 12.5,
        box: [1, 2, 3, 4],
        pitch: 0.1,
      },
      { descriptor: [0.1, 0.2], eyeRatio: 0.3, yaw: -0.4, aspect: 2.5, t: 13 },
    ],
    [
      'an eyes-only frame',
      { descriptor: [], eyeRatio: 0.28, yaw: 0.2, aspect: 2.4, t: 99.4, box: [1, 2, 3, 4], pitch: 0 },
      { descriptor: [], eyeRatio: 0.28, yaw: 0.2, aspect: 2.4, t: 99 },
    ],
    ['an empty frame', emptyFrame(1000.2), { descriptor: [], eyeRatio: null, yaw: 0, aspect: null, t: 1000 }],
    [
      'infinite measures',
      { descriptor: [1], eyeRatio: Infinity, yaw: 0, aspect: -Infinity, t: 0, box: [], pitch: 0 },
      { descriptor: [1], eyeRatio: null, yaw: 0, aspect: null, t: 0 },
    ],
  ];
  for (const [name, frame, want] of cases) {
    it(name, () => {
      const got = toFaceFrame(frame);
      assert.deepEqual(got, want);
      assert.deepEqual(Object.keys(got), ['descriptor', 'eyeRatio', 'yaw', 'aspect', 't']);
      assert.notEqual(got.descriptor, frame.descriptor);
    });
  }
});

// Made-up frames: `e` the eye ratio, `d` a descriptor frame (default), `a` the aspect.
const F = (t, e, { d = true, a = 2.5, yaw = 0 } = {}) => ({
  descriptor: d ? [1] : [],
  eyeRatio: e,
  yaw,
  aspect: a,
  t,
  box: [0, 0, 1, 1],
  pitch: 0,
});
const E = (t) => emptyFrame(t);

describe('recentRun', () => {
  const cases = [
    ['all usable', [F(0, 0.3), F(1, 0.3)], [0, 1]],
    ['one or two empty frames are stepped over', [F(0, 0.3), E(1), E(2), F(3, 0.3), E(4)], [0, 3]],
    ['three empty frames in a row end it', [F(0, 0.3), E(1), E(2), E(3), F(4, 0.3)], [4]],
    ['three at the end leave nothing', [F(0, 0.3), E(1), E(2), E(3)], []],
    [
      'an eyes-only frame with both measures is usable',
      [F(0, 0.3, { d: false }), F(1, NaN, { d: false })],
      [0],
    ],
    ['a descriptor frame is usable without measures', [F(0, NaN, { a: NaN })], [0]],
    ['nothing', [], []],
  ];
  for (const [name, frames, want] of cases) {
    it(name, () =>
      assert.deepEqual(
        recentRun(frames).map((f) => f.t),
        want,
      ),
    );
  }
});

describe('median', () => {
  for (const [values, want] of [
    [[3, 1, 2], 2],
    [[4, 1, 3, 2], 2.5],
    [[5], 5],
  ]) {
    it(`${values}`, () => assert.equal(median(values), want));
  }
  it('of nothing', () => assert.ok(Number.isNaN(median([]))));
});

// Three open frames (base 0.3), a closed one at 300 ms, reopening as given.
const opening = (closed, ...rest) => [F(0, 0.3), F(100, 0.3), F(200, 0.3), closed, ...rest];
const descriptorClass = (f) => (f.descriptor.length > 0 ? true : null);

describe('findBlink', () => {
  const cases = [
    ['closed to exactly 75 %', [F(0, 0.5), F(100, 0.5), F(200, 0.5), F(300, 0.375), F(400, 0.5)], true],
    ['closed only to 76 %', [F(0, 0.5), F(100, 0.5), F(200, 0.5), F(300, 0.38), F(400, 0.5)], false],
    ['reopened to exactly 85 %', opening(F(300, 0.1), F(400, 0.255)), true],
    ['reopened only to 84 %', opening(F(300, 0.1), F(400, 0.252)), false],
    ['reopened exactly 1000 ms after closing', opening(F(300, 0.1), F(1300, 0.3)), true],
    ['reopened 1001 ms after closing', opening(F(300, 0.1), F(1301, 0.3)), false],
    ['face shape just under 6 % off', opening(F(300, 0.1, { a: 2.6498 }), F(400, 0.3)), true],
    [
      'face shape just over 6 % off: a nod, not a blink',
      opening(F(300, 0.1, { a: 2.6502 }), F(400, 0.3)),
      false,
    ],
    ['only one open frame before', [F(0, 0.3), F(100, 0.1), F(200, 0.3)], false],
    ['two open frames before are enough', [F(0, 0.3), F(100, 0.3), F(200, 0.1), F(300, 0.3)], true],
    [
      'no known face before the closed frame',
      [F(0, 0.3, { d: false }), F(100, 0.3, { d: false }), F(200, 0.1), F(300, 0.3)],
      false,
    ],
    ['no aspects before', [F(0, 0.3, { a: NaN }), F(100, 0.3, { a: NaN }), F(200, 0.1), F(300, 0.3)], false],
    ['no aspect at the closed frame', opening(F(300, 0.1, { a: NaN }), F(400, 0.3)), false],
    ['never reopened', opening(F(300, 0.1), F(400, 0.1), F(500, 0.2)), false],
    ['frames without eyes between are stepped over', opening(F(300, 0.1), E(350), F(400, 0.3)), true],
    [
      'eyes-only reopening, then a descriptor frame in time',
      opening(F(300, 0.1, { d: false }), F(400, 0.3, { d: false }), F(1300, 0.3)),
      true,
    ],
    [
      'eyes-only reopening, the descriptor frame too late',
      opening(F(300, 0.1, { d: false }), F(400, 0.3, { d: false }), F(1301, 0.3)),
      false,
    ],
    [
      'eyes-only reopening and nothing known after',
      opening(F(300, 0.1, { d: false }), F(400, 0.3, { d: false })),
      false,
    ],
    [
      'the median of the five before, not the first ones',
      [F(0, 1), F(50, 0.3), F(100, 0.3), F(150, 0.3), F(200, 0.3), F(250, 0.3), F(300, 0.2), F(400, 0.3)],
      true,
    ],
  ];
  for (const [name, frames, want] of cases) {
    it(name, () => assert.equal(findBlink(frames, descriptorClass), want));
  }

  // Classes given per frame time: someone else's open eyes between the closing and an unknown
  // reopening spoil it; someone else's reopening frame is passed over for a later one of theirs.
  const classed = (map) => (f) => (f.t in map ? map[f.t] : descriptorClass(f));
  const stranger = [
    [
      'a stranger reopening, then theirs',
      opening(F(300, 0.1), F(400, 0.3), F(500, 0.3)),
      { 400: false },
      true,
    ],
    [
      'a stranger with open eyes before an unknown reopening',
      opening(F(300, 0.1), F(400, 0.3), F(500, 0.3, { d: false }), F(600, 0.3)),
      { 400: false },
      true,
    ],
    [
      'only strangers reopen',
      opening(F(300, 0.1), F(400, 0.3), F(500, 0.3)),
      { 400: false, 500: false },
      false,
    ],
    [
      'unknown reopening, next known is a stranger',
      opening(F(300, 0.1), F(400, 0.3, { d: false }), F(500, 0.3)),
      { 500: false },
      false,
    ],
  ];
  for (const [name, frames, map, want] of stranger) {
    it(name, () => assert.equal(findBlink(frames, classed(map)), want));
  }
  it('blinkSeen knows only descriptor frames', () => {
    assert.equal(blinkSeen(opening(F(300, 0.1, { d: false }), F(400, 0.3))), true);
    assert.equal(blinkSeen(opening(F(300, 0.1, { d: false }), F(400, 0.3, { d: false }))), false);
  });
});

describe('isSlowCamera', () => {
  const cases = [
    ['150 ms apart', [F(0, 0.3), F(150, 0.3), F(300, 0.3)], true],
    ['149 ms apart', [F(0, 0.3), F(149, 0.3), F(298, 0.3)], false],
    ['one usable frame', [F(0, 0.3), E(500)], false],
    ['empty frames do not count', [F(0, 0.3), E(10), F(200, 0.3)], true],
  ];
  for (const [name, frames, want] of cases) it(name, () => assert.equal(isSlowCamera(frames), want));
});

describe('turnSeen', () => {
  // A head turn over descriptor frames 100 ms apart, yaws as given; hint answers by frame time.
  const turn = (yaws, { step = 100, eyes = [] } = {}) =>
    yaws.map((yaw, i) => F(i * step, 0.3, { yaw, d: !eyes.includes(i) }));
  const answers = (map) => (f) => map[f.t];
  const cases = [
    [
      'turned and back, no hints needed (two unhinted frames at 0.6)',
      turn([0, 0, 0, 0.6, 0.6, 0.6, 0, 0]),
      {},
      true,
    ],
    [
      'turned and back, one turned frame answered as theirs',
      turn([0, 0, 0, 0.8, 0.8, 0.8, 0, 0]),
      { 300: true, 400: true, 500: true },
      true,
    ],
    ['turned too far to go unhinted, no answers', turn([0, 0, 0, 0.8, 0.8, 0.8, 0, 0]), {}, false],
    ['only one unhinted turned frame', turn([0, 0, 0, 0.6, 0.4, 0.4, 0, 0]), {}, false],
    ['not turned far enough', turn([0, 0, 0, 0.5, 0.5, 0.5, 0, 0]), {}, false],
    ['never frontal', turn([0.2, 0.2, 0.2, 0.6, 0.6, 0.6, 0.2, 0.2]), {}, false],
    [
      'the turned frames answered as someone else',
      turn([0, 0, 0, 0.8, 0.8, 0.8, 0, 0]),
      { 300: false, 400: false, 500: false },
      false,
    ],
    [
      'hints in flight count against it',
      turn([0, 0, 0, 0.6, 0.6, 0.6, 0, 0]),
      { 300: HINT_PENDING, 400: HINT_PENDING, 500: HINT_PENDING },
      false,
    ],
    ['turned frames apart: no window of three reaches them', turn([0, 0, 0.6, 0, 0, 0.6, 0, 0]), {}, false],
    [
      'eyes-only frames between trusted ones count',
      turn([0, 0, 0, 0.6, 0.6, 0.6, 0, 0], { eyes: [4] }),
      {},
      true,
    ],
    [
      'a slow camera needs windows of two (0.4)',
      turn([0, 0, 0, 0.8, 0, 0, 0], { step: 150 }),
      { 450: true },
      true,
    ],
    ['the same frames on a fast camera', turn([0, 0, 0, 0.8, 0, 0, 0], { step: 149 }), { 447: true }, false],
    ['invalid yaws are left out', turn([0, 0, 0, 0.6, 0.6, 0.6, 0, 0, 3, 3]), {}, true],
  ];
  for (const [name, frames, map, want] of cases)
    it(name, () => assert.equal(turnSeen(frames, answers(map)), want));
});

describe('wantFullFrame', () => {
  const open = [F(0, 0.3), F(100, 0.3, { d: false }), F(200, 0.3, { d: false })];
  const cases = [
    ['the first frame', [], false, true, true],
    ['without an eyes set', [F(0, 0.3)], false, false, true],
    ['after two eyes-only frames', open, false, true, true],
    ['after two eyes-only frames, even when forced', open, true, true, true],
    ['a descriptor frame among the last two', open.slice(0, 2), false, true, false],
    ['forced to eyes', [F(0, 0.3), F(100, 0.3), F(200, 0.3)], true, true, false],
    ['a blink already seen', opening(F(300, 0.1), F(400, 0.3)), false, true, true],
    [
      'the eyes just reopened on an eyes-only frame',
      opening(F(300, 0.1), F(400, 0.3, { d: false })),
      false,
      true,
      true,
    ],
    ['the eyes still closed', opening(F(300, 0.1), F(400, 0.1, { d: false })), false, true, false],
    ['the eyes reopened, but forced', opening(F(300, 0.1), F(400, 0.3, { d: false })), true, true, false],
  ];
  for (const [name, run, force, eyesSet, want] of cases)
    it(name, () => assert.equal(wantFullFrame(run, force, eyesSet), want));
});

describe('enrolIssue', () => {
  const good = { facePx: 200, brightness: 120, sharpness: 40 };
  const frame = (yaw = 0, pitch = 0, d = true) => ({ ...F(0, 0.3, { d, yaw }), pitch });
  // Each row breaks one more test than the row below it: the first failing test wins.
  const cases = [
    [
      'no descriptor',
      frame(0, 0, false),
      { facePx: 10, brightness: 0, sharpness: 0 },
      640,
      true,
      'Look at the camera',
    ],
    [
      'too small, for a wide video',
      frame(1, 1),
      { facePx: 160, brightness: 0, sharpness: 0 },
      1280,
      true,
      'Move a little closer',
    ],
    ['112 px is enough for a small video', frame(), { ...good, facePx: 112 }, 640, true, null],
    ['111 px is not', frame(), { ...good, facePx: 111 }, 640, true, 'Move a little closer'],
    [
      'too dark',
      frame(1, 1),
      { ...good, brightness: 54.9, sharpness: 0 },
      640,
      true,
      'More light on your face, please',
    ],
    [
      'too bright',
      frame(1, 1),
      { ...good, brightness: 215.1, sharpness: 0 },
      640,
      true,
      'Too bright — avoid direct light behind or on you',
    ],
    ['blurred', frame(1, 1), { ...good, sharpness: 11.9 }, 640, true, 'Hold still for a moment'],
    ['turned, on a frontal prompt', frame(0.31), good, 640, true, 'Face the camera straight on'],
    ['tilted, on a frontal prompt', frame(0, -0.31), good, 640, true, 'Face the camera straight on'],
    ['turned 0.3, on a frontal prompt', frame(0.3), good, 640, true, null],
    ['turned 0.6, on an angled prompt', frame(-0.6), good, 640, false, null],
    [
      'turned too far, on an angled prompt',
      frame(0.71),
      good,
      640,
      false,
      'Not quite so far — turn back a little',
    ],
  ];
  for (const [name, f, quality, width, frontal, want] of cases)
    it(name, () => assert.equal(enrolIssue(f, quality, width, frontal), want));
});

describe('pictureQuality', () => {
  const picture = (grey) => {
    const rgba = new Uint8ClampedArray(64 * 64 * 4);
    for (let i = 0; i < 64 * 64; i += 1) rgba.fill(grey(i % 64, Math.floor(i / 64)), i * 4, i * 4 + 3);
    return rgba;
  };
  it('a flat grey picture is not sharp', () =>
    assert.deepEqual(pictureQuality(picture(() => 100)), { brightness: 100, sharpness: 0 }));
  it('a fine checkerboard is sharp', () => {
    const q = pictureQuality(picture((x, y) => ((x + y) % 2 ? 200 : 0)));
    close(q.brightness, 100);
    close(q.sharpness, 800 * 800);
  });
  it('only the inner pixels count for sharpness', () => {
    const q = pictureQuality(picture((x, y) => (x === 0 || y === 63 ? 255 : 0)));
    assert.equal(q.sharpness > 0, true); // the edge shows in its inner neighbours
    const border = pictureQuality(picture((x, y) => (x === 0 && y === 0 ? 255 : 0)));
    assert.equal(border.sharpness, 0); // a corner pixel is no inner pixel's neighbour
  });
});
