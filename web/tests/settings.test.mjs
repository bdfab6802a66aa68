// The settings page's logic: the number fields, the ways in, the texts chosen by state, the save
// sequence with the slider's timing, and the face test's throttle and verdicts.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  createFaceTest,
  gauges,
  matchText,
  reportText,
  verdictText,
} from '../views/main/settings/face-test.js';
import {
  changeMethod,
  faceTakenBack,
  FACE_FIRST,
  keyGroups,
  lockAtLoginHelp,
  methodBoxes,
  recoveryLine,
  REQUIRED_FRAMES,
  thresholdHelp,
  WALK_AWAY_SECONDS,
  wholeNumberIn,
} from '../views/main/settings/rules.js';
import { createProtectionActions } from '../views/main/settings/protection-actions.js';
import { createSaver, SLIDER_SAVE_MS } from '../views/main/settings/saver.js';

const tick = () => new Promise((resolve) => setImmediate(resolve));
const settle = async () => {
  for (let i = 0; i < 10; i += 1) await tick();
};

describe('number fields', () => {
  const cases = [
    ['Matching frames', '2', REQUIRED_FRAMES, 3],
    ['Matching frames', '3', REQUIRED_FRAMES, 3],
    ['Matching frames', '12', REQUIRED_FRAMES, 12],
    ['Matching frames', '13', REQUIRED_FRAMES, 12],
    ['Matching frames', '', REQUIRED_FRAMES, 5],
    ['Matching frames', '4.5', REQUIRED_FRAMES, 5],
    ['Matching frames', 'abc', REQUIRED_FRAMES, 5],
    ['Walk-away delay', '40', WALK_AWAY_SECONDS, 40],
    ['Walk-away delay', ' 40 ', WALK_AWAY_SECONDS, 40],
    ['Walk-away delay', '200', WALK_AWAY_SECONDS, 120],
    ['Walk-away delay', '', WALK_AWAY_SECONDS, 10],
    ['Walk-away delay', '4', WALK_AWAY_SECONDS, 5],
    ['Walk-away delay', '-7', WALK_AWAY_SECONDS, 5],
    ['Walk-away delay', '1e3', WALK_AWAY_SECONDS, 10],
    ['Walk-away delay', '99999999999999999999999', WALK_AWAY_SECONDS, 120],
    ['Walk-away delay', null, WALK_AWAY_SECONDS, 10],
  ];
  for (const [field, text, bounds, want] of cases) {
    it(`${field}: ${JSON.stringify(text)} saves ${want}`, () =>
      assert.equal(wholeNumberIn(text, bounds), want));
  }
});

describe('ways in', () => {
  const OS_ON = { available: true, label: 'Login password' };
  const OS_OFF = { available: false, label: 'Login password' };
  const all = { methods: { face: true, os: true, pin: true } };
  const only = (face, os, pin) => ({ methods: { face, os, pin } });
  const cases = [
    // [name, settings, status, key, on, want]
    [
      'the PIN off while an enrolled face is on',
      only(true, false, true),
      { faceEnrolled: true, osBiometric: OS_OFF },
      'pin',
      false,
      { methods: { face: true, os: false, pin: false } },
    ],
    [
      'the PIN off while face is the only other method, not enrolled',
      only(true, false, true),
      { faceEnrolled: false, osBiometric: OS_OFF },
      'pin',
      false,
      { refused: 'Keep PIN on — it is the only everyday way in that works on this laptop.' },
    ],
    [
      'the PIN off while the system check works',
      only(false, true, true),
      { faceEnrolled: false, osBiometric: OS_ON },
      'pin',
      false,
      { methods: { face: false, os: true, pin: false } },
    ],
    [
      'the PIN off while the system check is on but not available',
      only(false, true, true),
      { faceEnrolled: false, osBiometric: OS_OFF },
      'pin',
      false,
      { refused: 'Keep PIN on — it is the only everyday way in that works on this laptop.' },
    ],
    [
      'the system check off when it is the only way',
      only(false, true, false),
      { faceEnrolled: false, osBiometric: OS_ON },
      'os',
      false,
      { refused: 'Keep Login password on — it is the only everyday way in that works on this laptop.' },
    ],
    [
      'face off when it is the only way',
      only(true, false, false),
      { faceEnrolled: true, osBiometric: OS_OFF },
      'face',
      false,
      { refused: 'Keep Face on — it is the only everyday way in that works on this laptop.' },
    ],
    [
      'face on without an enrolled face',
      only(false, true, true),
      { faceEnrolled: false, osBiometric: OS_ON },
      'face',
      true,
      { refused: FACE_FIRST },
    ],
    [
      'face on with an enrolled face',
      only(false, false, true),
      { faceEnrolled: true, osBiometric: OS_OFF },
      'face',
      true,
      { methods: { face: true, os: false, pin: true } },
    ],
    [
      'face off with the PIN on',
      all,
      { faceEnrolled: true, osBiometric: OS_ON },
      'face',
      false,
      { methods: { face: false, os: true, pin: true } },
    ],
    [
      'a record without methods allows all three',
      {},
      { faceEnrolled: true, osBiometric: OS_ON },
      'os',
      false,
      { methods: { face: true, os: false, pin: true } },
    ],
  ];
  for (const [name, settings, status, key, on, want] of cases) {
    it(name, () => assert.deepEqual(changeMethod(settings, status, key, on), want));
  }

  it('labels the boxes, the system check by its name or as not available', () => {
    const boxes = (status) => methodBoxes(all, status).map((b) => [b.label, b.checked, b.disabled]);
    assert.deepEqual(boxes({ osBiometric: OS_ON }), [
      ['Face', true, false],
      ['Login password', true, false],
      ['PIN', true, false],
      ['Recovery key (always)', true, true],
    ]);
    assert.deepEqual(boxes({ osBiometric: OS_OFF })[1], ['Login password (not available)', false, true]);
  });

  it('tells when the core took back face or walk-away for want of a face', () => {
    const cases = [
      [{ ...all, walkAway: false }, { ...only(false, true, true), walkAway: false }, false, true],
      [
        { ...only(false, true, true), walkAway: true },
        { ...only(false, true, true), walkAway: false },
        false,
        true,
      ],
      [{ ...all, walkAway: true }, { ...all, walkAway: true }, false, false],
      [{ ...all, walkAway: true }, { ...only(false, true, true), walkAway: false }, true, false],
      [
        { ...only(false, true, true), walkAway: false },
        { ...only(false, true, true), walkAway: false },
        false,
        false,
      ],
    ];
    for (const [asked, answer, enrolled, want] of cases) {
      assert.equal(
        faceTakenBack(asked, answer, { faceEnrolled: enrolled }),
        want,
        JSON.stringify([asked, answer, enrolled]),
      );
    }
  });
});

describe('texts by state', () => {
  it('says what locking at login does with and without start at login', () => {
    assert.equal(
      lockAtLoginHelp({ startAtLogin: true }),
      'Shows the cover when you sign in and Kelvaris starts with your computer.',
    );
    assert.equal(
      lockAtLoginHelp({ startAtLogin: false }),
      'Shows the cover when you open Kelvaris. It can’t lock at sign-in while “Start at login” (under Apps) is off.',
    );
  });

  it('names the measured default with two decimals', () => {
    assert.equal(
      thresholdHelp(),
      'How closely a frame must match your enrolled face. Higher is stricter. Measured default: 0.72.',
    );
  });

  it('writes the recovery key status line', () => {
    const date = (ms) => `D${ms}`;
    const base = 'Your way back in if you forget your PIN or your camera breaks.';
    const cases = [
      [{ createdAt: 1, lastUsedAt: 2 }, `${base} Made D1 · last used D2.`],
      [{ createdAt: 1, lastUsedAt: null }, `${base} Made D1 · never used.`],
      [null, `${base} Status unavailable`],
      [{ lastUsedAt: 2 }, `${base} Status unavailable`],
    ];
    for (const [answer, want] of cases) assert.equal(recoveryLine(answer, date), want);
  });

  it('groups a key', () => {
    const cases = [
      ['ABCD-EFGH-JKMN-PQRS-TVWX-YZ23', ['ABCD', 'EFGH', 'JKMN', 'PQRS', 'TVWX', 'YZ23']],
      ['ABCDEFGHJKMNPQRSTVWXYZ23', ['ABCD', 'EFGH', 'JKMN', 'PQRS', 'TVWX', 'YZ23']],
      ['ABCDEFGHJKMNPQR', ['ABCDEFGHJKMNPQR']],
      [' AB-CD ', ['AB', 'CD']],
    ];
    for (const [key, want] of cases) assert.deepEqual(keyGroups(key), want);
  });
});

// A fake clock for the saver's timer.
function fakeTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    setTimeout: (fn, ms) => {
      pending.set(next, { fn, at: now + ms });
      return next++;
    },
    clearTimeout: (id) => pending.delete(id),
    async advance(ms) {
      now += ms;
      for (const [id, t] of [...pending]) {
        if (t.at <= now) {
          pending.delete(id);
          t.fn();
        }
      }
      await settle();
    },
    get waiting() {
      return pending.size;
    },
  };
}

// A saver on a stand-in core that normalises what it is sent with `normalise`.
function saverHarness({
  settings = { faceThreshold: 0.72, requiredFrames: 4, walkAway: false },
  normalise = (s) => s,
  fail = null,
} = {}) {
  const timers = fakeTimers();
  const sent = [];
  const log = [];
  let gate = null;
  const saver = createSaver({
    settings,
    timers,
    save: async (next) => {
      sent.push(next);
      if (gate) await gate.promise;
      await tick();
      if (fail) throw fail;
      return { settings: normalise(next), status: { faceEnrolled: false } };
    },
    adopt: (s, status, asked) => log.push(['adopt', s, asked]),
    saved: () => log.push(['saved']),
    failed: (err, s) => log.push(['failed', err, s]),
  });
  const hold = () => {
    let release;
    const promise = new Promise((resolve) => (release = resolve));
    gate = { promise };
    return () => {
      gate = null;
      release();
    };
  };
  return { saver, timers, sent, log, hold };
}

describe('lock now and pause', () => {
  // The actions over a core that answers each command with `answers[name]` (a function; a
  // throw is its failure); everything asked, told and refreshed goes into one log.
  function actions(answers) {
    const log = [];
    const made = createProtectionActions({
      invoke: async (name, args = {}) => {
        log.push(`${name} ${JSON.stringify(args)}`);
        return answers[name](args);
      },
      toast: (text, opts = {}) => log.push(`toast ${opts.kind ?? 'info'}: ${text}`),
      refresh: async () => log.push('refresh'),
    });
    return { made, log };
  }
  const refuse = (text) => () => {
    throw text;
  };

  const cases = [
    [
      'pauses for 15 minutes, says so and refreshes',
      'pause',
      { pause: () => null },
      ['pause {"minutes":15}', 'toast info: Paused for 15 minutes', 'refresh'],
    ],
    [
      'shows a refused pause and refreshes nothing',
      'pause',
      { pause: refuse('locked') },
      ['pause {"minutes":15}', 'toast err: locked'],
    ],
    ['locks now without a word', 'lockNow', { lock_now: () => null }, ['lock_now {}']],
    [
      'shows a failed lock',
      'lockNow',
      { lock_now: refuse('not set up yet') },
      ['lock_now {}', 'toast err: not set up yet'],
    ],
  ];
  for (const [name, action, answers, want] of cases) {
    it(name, async () => {
      const { made, log } = actions(answers);
      await made[action]();
      assert.deepEqual(log, want);
    });
  }
});

describe('saving', () => {
  it("sends the record with the change, then adopts the core's answer", async () => {
    const h = saverHarness({
      normalise: (s) => ({ ...s, methods: { face: false, os: true, pin: true }, walkAway: false }),
    });
    await h.saver.change({ walkAway: true, methods: { face: true, os: true, pin: true } });
    assert.deepEqual(h.sent, [
      {
        faceThreshold: 0.72,
        requiredFrames: 4,
        walkAway: true,
        methods: { face: true, os: true, pin: true },
      },
    ]);
    assert.deepEqual(
      h.log.map((l) => l[0]),
      ['adopt', 'saved'],
    );
    assert.deepEqual(h.saver.settings, {
      faceThreshold: 0.72,
      requiredFrames: 4,
      walkAway: false,
      methods: { face: false, os: true, pin: true },
    });
  });

  it('runs one save at a time, and sends the changes made meanwhile together on the answer', async () => {
    const h = saverHarness({ normalise: (s) => ({ ...s, requiredFrames: Math.max(3, s.requiredFrames) }) });
    const release = h.hold();
    const first = h.saver.change({ requiredFrames: 2 });
    h.saver.change({ walkAway: true });
    h.saver.change({ idleMinutes: 15 });
    assert.equal(h.sent.length, 1);
    assert.deepEqual(h.saver.settings.idleMinutes, 15, 'the page shows the change at once');
    release();
    await first;
    assert.equal(h.sent.length, 2);
    assert.deepEqual(h.sent[1], { faceThreshold: 0.72, requiredFrames: 3, walkAway: true, idleMinutes: 15 });
  });

  it("keeps the core's record after a failed save, so the refused change does not linger", async () => {
    const h = saverHarness({ fail: 'the settings could not be saved' });
    await h.saver.change({ walkAway: true });
    assert.deepEqual(h.log, [
      [
        'failed',
        'the settings could not be saved',
        { faceThreshold: 0.72, requiredFrames: 4, walkAway: false },
      ],
    ]);
    assert.equal(h.saver.settings.walkAway, false);
  });

  it('saves the slider 350 ms after its last movement', async () => {
    const h = saverHarness();
    h.saver.slide({ faceThreshold: 0.7 });
    await h.timers.advance(200);
    h.saver.slide({ faceThreshold: 0.69 });
    await h.timers.advance(SLIDER_SAVE_MS - 1);
    assert.equal(h.sent.length, 0, 'still moving');
    assert.equal(h.saver.settings.faceThreshold, 0.69);
    await h.timers.advance(1);
    assert.deepEqual(
      h.sent.map((s) => s.faceThreshold),
      [0.69],
    );
    h.saver.flush(); // let go after the save: nothing new to send
    await settle();
    assert.equal(h.sent.length, 1);
  });

  it('saves at once when the slider is let go after a change, and not again when its time comes', async () => {
    const h = saverHarness();
    h.saver.slide({ faceThreshold: 0.8 });
    await h.saver.flush();
    assert.deepEqual(
      h.sent.map((s) => s.faceThreshold),
      [0.8],
    );
    await h.timers.advance(SLIDER_SAVE_MS * 2);
    assert.equal(h.sent.length, 1);
    assert.equal(h.timers.waiting, 0);
  });

  it('saves a waiting slider change when the page is left, telling only failures', async () => {
    const h = saverHarness();
    h.saver.slide({ faceThreshold: 0.61 });
    await h.saver.leave();
    assert.deepEqual(
      h.sent.map((s) => s.faceThreshold),
      [0.61],
    );
    assert.deepEqual(h.log, [], 'the page is gone');
    const failing = saverHarness({ fail: 'locked' });
    failing.saver.slide({ faceThreshold: 0.61 });
    await failing.saver.leave();
    assert.deepEqual(
      failing.log.map((l) => l.slice(0, 2)),
      [['failed', 'locked']],
    );
  });

  it('leaves with nothing to save when the slider did not move', async () => {
    const h = saverHarness();
    await h.saver.leave();
    assert.equal(h.sent.length, 0);
  });

  it("sends a switch changed while the slider waits together with the slider's value once its time comes", async () => {
    const h = saverHarness();
    h.saver.slide({ faceThreshold: 0.75 });
    await h.saver.change({ walkAway: true });
    assert.deepEqual(
      h.sent,
      [{ faceThreshold: 0.72, requiredFrames: 4, walkAway: true }],
      'the slider waits for its time',
    );
    await h.timers.advance(SLIDER_SAVE_MS);
    assert.deepEqual(h.sent[1], { faceThreshold: 0.75, requiredFrames: 4, walkAway: true });
  });
});

describe('the face test', () => {
  function feed({
    answer = { score: 0.8, threshold: 0.72, templates: 7, needsReenrol: false },
    fail = false,
  } = {}) {
    let now = 0;
    const sent = [];
    const pending = [];
    const test = createFaceTest({
      now: () => now,
      send: (descriptor) => {
        sent.push({ at: now, descriptor });
        return new Promise((resolve, reject) =>
          pending.push(() => (fail ? reject('locked') : resolve(answer))),
        );
      },
    });
    const answerAll = async () => {
      for (const f of pending.splice(0)) f();
      await settle();
    };
    return { test, sent, answerAll, at: (ms) => (now = ms) };
  }
  const frame = (descriptor = [0.1, 0.2]) => ({
    descriptor,
    faceVisible: true,
    fps: 12,
    blinks: 1,
    quality: { brightness: 120, facePx: 200, sharpness: 30 },
    videoWidth: 640,
  });

  it('sends at most one descriptor per 250 ms, one at a time', async () => {
    const f = feed();
    f.at(0);
    f.test.frame(frame());
    f.at(100);
    f.test.frame(frame()); // too soon, and one in flight
    f.at(300);
    f.test.frame(frame()); // time enough, but one in flight
    await f.answerAll();
    f.at(320);
    f.test.frame(frame());
    f.at(400);
    f.test.frame(frame()); // 80 ms after the last one sent
    await f.answerAll();
    f.at(570);
    f.test.frame(frame());
    assert.deepEqual(
      f.sent.map((s) => s.at),
      [0, 320, 570],
    );
  });

  it('sends no frame without a descriptor, and keeps going after a failed answer', async () => {
    const f = feed({ fail: true });
    f.test.frame(frame([]));
    f.test.frame({ faceVisible: false });
    assert.equal(f.sent.length, 0);
    f.test.frame(frame());
    await f.answerAll();
    f.at(250);
    f.test.frame(frame());
    assert.equal(f.sent.length, 2);
    assert.equal(f.test.answer, null);
  });

  it('keeps the similarities of an enrolled face only', async () => {
    const f = feed({ answer: { score: 0, threshold: 0.72, templates: 0, needsReenrol: false } });
    f.test.frame(frame());
    await f.answerAll();
    assert.deepEqual(f.test.scores, []);
    assert.deepEqual(matchText(f.test.answer), { title: 'Not set up', line: '' });
  });

  it('says whether it is you', () => {
    const cases = [
      [
        { score: 0.8, threshold: 0.72, templates: 7, needsReenrol: false },
        { title: "Yes, it's you", line: 'Similarity 0.80 — 0.72 or more unlocks (the white line).' },
      ],
      [
        { score: 0.72, threshold: 0.72, templates: 7, needsReenrol: false },
        { title: "Yes, it's you", line: 'Similarity 0.72 — 0.72 or more unlocks (the white line).' },
      ],
      [
        { score: 0.5, threshold: 0.72, templates: 7, needsReenrol: false },
        { title: 'Not quite', line: 'Similarity 0.50 — 0.72 or more unlocks (the white line).' },
      ],
      [
        { score: 0, threshold: 0.72, templates: 7, needsReenrol: true },
        { title: 'Re-enrol first', line: '' },
      ],
      [
        { score: 0, threshold: 0.72, templates: 0, needsReenrol: false },
        { title: 'Not set up', line: '' },
      ],
      [null, null],
    ];
    for (const [answer, want] of cases) assert.deepEqual(matchText(answer), want);
  });

  it('names the first problem', () => {
    const good = { score: 0.8, threshold: 0.72, templates: 7, needsReenrol: false };
    const s = (over = {}, quality = {}) => ({
      ...frame(),
      ...over,
      quality: { ...frame().quality, ...quality },
    });
    const cases = [
      ['not set up', s(), { ...good, templates: 0 }, 'Face unlock is not set up yet'],
      ['re-enrol', s(), { ...good, needsReenrol: true }, 'Re-enrol your face'],
      ['dark', s({}, { brightness: 54 }), good, 'Needs more light'],
      ['bright', s({}, { brightness: 216 }), good, 'Too much light'],
      ['far', s({}, { facePx: 111 }), good, 'Move a little closer'],
      ['far on a wide video', s({ videoWidth: 1280 }, { facePx: 170 }), good, 'Move a little closer'],
      ['blurry', s({}, { sharpness: 11 }), good, 'The picture is blurry'],
      ['not recognised', s(), { ...good, score: 0.6 }, "Doesn't recognise you well here"],
      ['slow', s({ fps: 7 }), good, 'The camera is slow'],
      [
        'no face',
        s({ faceVisible: false }, { brightness: 0, facePx: 0, sharpness: 0 }),
        good,
        "Can't see a face",
      ],
      ['no face, slow', s({ faceVisible: false, fps: 2 }), good, 'The camera is slow'],
      ['no blink yet', s({ blinks: 0 }), good, 'Looks good — now look at the camera and blink'],
      ['all good', s(), good, 'Looks good'],
      ['all good before an answer', s(), null, 'Looks good'],
    ];
    for (const [name, sample, answer, want] of cases) assert.equal(verdictText(sample, answer), want, name);
  });

  it('draws the gauges with their texts', () => {
    const g = gauges(frame());
    assert.deepEqual(
      g.map((x) => x.name),
      ['Light', 'Distance', 'Sharpness', 'Blinks', 'Speed'],
    );
    assert.equal(g[2].text, 'Sharpness 30 — 12 or more is right.');
    assert.ok(g[4].text.endsWith('Pictures checked per second. 8 or more feels instant.'));
    assert.ok(g.every((x) => x.value >= 0 && x.value <= 1 && x.ok));
    assert.ok(gauges(null).every((x) => x.value === 0));
  });

  it('writes the report of "Copy numbers"', async () => {
    const f = feed();
    for (const at of [0, 300, 600]) {
      f.at(at);
      f.test.frame({ ...frame(), openness: 0.25, inferMs: 41.6, setup: 'camera 640×480 @ 30 fps' });
      await f.answerAll();
    }
    assert.deepEqual(f.test.scores, [0.8, 0.8, 0.8]);
    const text = reportText({
      isoTime: '2026-05-20T12:00:00.000Z',
      sample: f.test.sample,
      answer: f.test.answer,
      scores: [0.7, 0.8, 0.75],
      openness: f.test.openness,
    }).split('\n');
    assert.equal(text[0], 'Kelvaris face test (2026-05-20T12:00:00.000Z)');
    assert.equal(text[1], 'Verdict: Looks good');
    assert.equal(
      text[2],
      'Similarity min 0.70, median 0.75, max 0.80 over 3 frames; threshold 0.72, 7 templates',
    );
    assert.equal(text[3], 'Last similarities: 0.70 0.80 0.75');
    assert.deepEqual(text.slice(4), [
      'Blinks: 1',
      'Frame rate: 12.0 per second',
      'Time per frame: 42 ms',
      'Setup: camera 640×480 @ 30 fps',
      'Eye openness: 0.250 0.250 0.250',
      'Face width: 200 px',
      'Brightness: 120',
      'Sharpness: 30',
    ]);
  });
});
