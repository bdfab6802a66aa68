// The lock view's logic on a stand-in bridge, a fake camera and a fake clock: what it says by the
// kind of challenge and by the core's answers, the face flow (rounds, camera retries, lockout,
// the main window hidden and shown), the PIN pad, the recovery key, the OS check, the keys,
// cancelling, the intruder photo, the unlocked sequence and a cover's; and the click guard.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { createShownState } from '../lib/shown.js';
import { createClickGuard } from '../views/lock/click-guard.js';
import { CAMERA_RETRY_MS, stepMarks } from '../views/lock/face-flow.js';
import { createLock, LEAVE_MS, SHAKE_MS, UNLOCKED_HOLD_MS } from '../views/lock/lock.js';
import {
  cancelText,
  faceSummary,
  header,
  progressLines,
  REASON_TEXTS,
  reasonText,
  secondaryLines,
} from '../views/lock/texts.js';

const ID = 'ch-0123456789abcdef01234567';
const OS = { available: true, kind: 'polkit', label: 'your login password' };
const APP_INFO = {
  id: ID,
  kind: 'app',
  appName: 'Mail',
  methods: ['face', 'os', 'pin', 'recovery'],
  osBiometric: OS,
  liveness: 'standard',
  requiredFrames: 4,
  faceNeedsReenrol: false,
  cancellable: true,
  pending: true,
};
const MAIN_INFO = { ...APP_INFO, kind: 'main', appName: null };
const PIN_ONLY = { ...APP_INFO, methods: ['pin', 'recovery'], osBiometric: { ...OS, available: false } };

const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

const SEEN = { faceVisible: true, itsYou: null, blinked: false, turned: false, fps: 10 };
const BLINKED = { faceVisible: true, itsYou: true, blinked: true, turned: false, fps: 10 };

// Capture rounds for the fake camera, one entry a round: frames to answer with after the progress
// records, an error to throw, or 'hang' (the round runs until the flow cancels it).
const round = (progress = [SEEN], frames = [{ t: 0 }]) => ({ progress, frames });

// The wall clock when the fake clock stands at 0.
const WALL = 1_700_000_000_000;

// A lock view's logic over stand-ins. `answers` maps a command to its answer: a function of the
// arguments (throwing rejects) or a value; a list answers one entry per call. `cameras` answers
// each openCamera in turn (an Error to fail). Timers run only when `advance` moves the clock;
// the wall clock is WALL ahead of it. `fire` hands the view an event of the core.
function harness({
  info = APP_INFO,
  answers = {},
  mode = 'applock',
  primary = true,
  shown = null,
  rounds = [],
  cameras = [],
  brightness = 120,
} = {}) {
  const calls = [];
  const log = [];
  const open = new Set();
  const listeners = new Map();
  let now = 0;
  let timers = [];
  let nextCamera = 0;
  const table = {
    challenge_info: info,
    face_hint: null,
    save_intruder: null,
    challenge_cancel: null,
    cover_done: null,
    ...answers,
  };
  const invoke = async (name, args = {}) => {
    calls.push([name, args]);
    await null;
    if (!(name in table)) throw `Command ${name} not found`;
    let answer = table[name];
    if (Array.isArray(answer)) answer = answer.length > 1 ? answer.shift() : answer[0];
    return typeof answer === 'function' ? answer(args) : answer;
  };
  const roundList = [...rounds];
  function addTimer(fn, ms) {
    const timer = { at: now + ms, fn };
    timers.push(timer);
    return () => {
      timers = timers.filter((t) => t !== timer);
    };
  }
  const face = {
    openCamera: async () => {
      log.push('open camera');
      const answer = cameras[nextCamera++];
      if (answer instanceof Error) throw answer;
      const camera = { n: nextCamera };
      open.add(camera);
      return camera;
    },
    teardown: (camera) => {
      if (open.delete(camera)) log.push('camera off');
    },
    captureForVerify: async (camera, options, progress, token) => {
      log.push(`capture required=${options.required} strict=${options.strict}`);
      const r = roundList.shift() ?? 'hang';
      if (r === 'hang') return new Promise((resolve) => token.onCancel(() => resolve([])));
      if (r instanceof Error) throw r;
      if (r.hint) await options.hint(r.hint);
      if (r.delay) await new Promise((resolve) => addTimer(resolve, r.delay));
      for (const p of r.progress) progress(p);
      return r.frames;
    },
    brightness: () => brightness,
    snapshot: () => 'SNAPSHOT',
  };
  let unlockedCalls = 0;
  let closed = 0;
  let hidden = 0;
  const lock = createLock({
    invoke,
    challengeId: ID,
    mode,
    primary,
    shown,
    face,
    listen: (name, fn) => {
      listeners.set(name, fn);
      return () => listeners.delete(name);
    },
    setTimer: addTimer,
    now: () => now,
    wallNow: () => WALL + now,
    changed: () => {},
    onUnlocked: () => (unlockedCalls += 1),
    hideMain: async () => {
      hidden += 1;
    },
    coverDone: () => invoke('cover_done'),
    close: () => {
      closed += 1;
      lock.dispose();
    },
  });
  // Moves the clock by ms, running each timer due on the way at its own time.
  const advance = async (ms) => {
    const end = now + ms;
    for (;;) {
      const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) break;
      timers = timers.filter((t) => t !== due);
      now = due.at;
      due.fn();
      await settle();
    }
    now = end;
    await settle();
  };
  const fire = async (name, payload) => {
    listeners.get(name)?.(payload);
    await settle();
  };
  const count = (name) => calls.filter(([n]) => n === name).length;
  const argsOf = (name) => calls.filter(([n]) => n === name).map(([, a]) => a);
  const status = () => [lock.state.status.title, lock.state.status.sub];
  const start = async () => {
    await lock.start();
    await settle();
  };
  return {
    lock,
    s: lock.state,
    calls,
    log,
    open,
    advance,
    fire,
    listeners,
    count,
    argsOf,
    status,
    start,
    get unlocked() {
      return unlockedCalls;
    },
    get closed() {
      return closed;
    },
    get hidden() {
      return hidden;
    },
    cameraOpens: () => log.filter((l) => l === 'open camera').length,
  };
}

const typePin = (h, digits) => {
  for (const d of digits) h.lock.key({ key: d, target: 'none' });
};

describe('texts', () => {
  it('gives every reason its text', () => {
    const table = [
      ['noMatch', "That didn't look like you"],
      ['noBlink', "Didn't catch a blink"],
      ['noTurn', 'Your blink was seen, not the head turn'],
      ['tooFewFrames', "Couldn't see your face clearly"],
      ['notEnrolled', 'Face unlock is not set up'],
      [
        'reenrol',
        'Face unlock was improved — use another way in this time, then re-enrol your face in Settings → Face.',
      ],
      ['wrongPin', "That PIN isn't right."],
      ['wrongKey', "That recovery key doesn't open this vault."],
      ['lockedOut', 'Too many attempts.'],
      ['osFailed', 'Not verified'],
      ['osUnavailable', 'Not available on this device'],
      ['methodDisabled', 'That way in is turned off in Settings.'],
      ['unknownChallenge', 'This lock request has expired.'],
      ['notShown', 'Open Kelvaris to unlock it.'],
    ];
    assert.deepEqual(Object.entries(REASON_TEXTS), table);
    assert.equal(reasonText(null, 'wrongPin'), "That PIN isn't right.");
    assert.equal(reasonText('toString', 'osFailed'), 'Not verified');
  });

  it('writes the header, the cancel button and the secondary notice by kind and mode', () => {
    const cases = [
      ['applock', APP_INFO, { icon: 'M', name: 'Mail', text: ' is locked' }, 'Close Mail', 'Mail is locked'],
      [
        'applock',
        { ...APP_INFO, appName: 'élan' },
        { icon: 'É', name: 'élan', text: ' is locked' },
        'Close élan',
        'élan is locked',
      ],
      [
        'applock',
        { ...APP_INFO, kind: 'quit', appName: 'Kelvaris' },
        { icon: null, name: null, text: 'Verify to quit Kelvaris' },
        'Cancel',
        'Kelvaris is locked',
      ],
      [
        'applock',
        { ...APP_INFO, kind: 'pause', appName: 'Kelvaris' },
        { icon: null, name: null, text: 'Verify to pause Kelvaris for 15 minutes' },
        'Cancel',
        'Kelvaris is locked',
      ],
      ['main', MAIN_INFO, { icon: null, name: null, text: 'Kelvaris is locked' }, 'Not now', 'Locked'],
      [
        'main',
        { ...MAIN_INFO, kind: 'quit' },
        { icon: null, name: null, text: 'Kelvaris — verify to quit' },
        'Cancel',
        'Locked',
      ],
      [
        'applock',
        { ...MAIN_INFO, kind: 'wake', cancellable: false },
        { icon: null, name: null, text: 'Kelvaris is locked' },
        null,
        'Locked',
      ],
    ];
    for (const [mode, info, head, cancel, secondary] of cases) {
      assert.deepEqual(header(mode, info), head, `${mode} ${info.kind}`);
      assert.equal(cancelText(info), cancel, `${mode} ${info.kind}`);
      assert.deepEqual(secondaryLines('applock', info), {
        title: secondary,
        sub: 'Unlock it on your other display',
      });
    }
    assert.deepEqual(secondaryLines('cover', APP_INFO), {
      title: 'Locked',
      sub: 'Unlock on your main display',
    });
  });

  it('says what the capture sees', () => {
    const at = (p, o = {}) => {
      const { title, sub } = progressLines(p, { strict: false, light: null, noFaceMs: 0, ...o });
      return [title, sub];
    };
    const cases = [
      [{ ...SEEN, itsYou: false }, {}, ['Look straight at the camera', 'Making sure it’s you…']],
      [
        { ...SEEN, itsYou: false },
        { light: 'dark' },
        ['Look straight at the camera', 'More light on your face would help'],
      ],
      [BLINKED, {}, ['Got it', 'Checking…']],
      [BLINKED, { strict: true }, ['Now turn your head to one side', '…then back to the camera']],
      [{ ...BLINKED, turned: true }, { strict: true }, ['Got it', 'Checking…']],
      [
        { ...SEEN, itsYou: true },
        {},
        ['Look at the camera and blink', 'One full blink — eyes on the camera, not the screen'],
      ],
      [
        { ...SEEN, itsYou: true },
        { strict: true },
        ['Look at the camera and blink', 'Then turn your head to one side and back'],
      ],
      [SEEN, { light: 'bright' }, ['Look at the camera', 'Too much light behind or on you']],
      [SEEN, {}, ['Look at the camera', 'Hold still…']],
      [null, { noFaceMs: 3500 }, ['Look at the camera', 'Keep your face inside the circle']],
      [null, { noFaceMs: 3501 }, ["Can't see your face", 'Sit in front of the camera, facing it']],
      [
        null,
        { noFaceMs: 3501, light: 'dark' },
        ["It's too dark to see you", 'Turn on a light, or face a window'],
      ],
    ];
    for (const [p, o, want] of cases) assert.deepEqual(at(p, o), want, JSON.stringify([p, o]));
  });

  it('sums up three failed rounds', () => {
    const pin = { pin: true, osLabel: 'your login password' };
    const os = { pin: false, osLabel: 'your login password' };
    const none = { pin: false, osLabel: null };
    const cases = [
      [
        'noTurn',
        'dark',
        pin,
        "Didn't see your head turn",
        'Your blink was seen. Blink + turn also needs your head turned clearly to one side, then back. More light on your face would help. Type your PIN, or try your face again.',
      ],
      [
        'noTurn',
        null,
        os,
        "Didn't see your head turn",
        'Your blink was seen. Blink + turn also needs your head turned clearly to one side, then back. Use your login password, or try your face again.',
      ],
      [
        'noBlink',
        null,
        none,
        "Didn't catch a blink",
        'Glasses can hide a blink from the camera. Try your face again, or use your recovery key.',
      ],
      [
        'noBlink',
        'bright',
        pin,
        "Couldn't recognise you",
        'Too much light behind or on you. Or use another way in.',
      ],
      ['noMatch', null, os, "Couldn't recognise you", 'Use another way in, or try your face again.'],
      ['noMatch', null, none, "Couldn't recognise you", 'Try your face again, or use your recovery key.'],
    ];
    for (const [reason, light, ways, title, sub] of cases) {
      assert.deepEqual(faceSummary(reason, light, ways), { title, sub }, `${reason} ${light}`);
    }
  });

  it('lights the steps up to the first one not reached', () => {
    const marks = (p, strict) => stepMarks(p, strict).map((s) => `${s.label}:${s.mark}`);
    assert.deepEqual(marks(null, false), ['Face:current', "It's you:todo", 'Blink:todo']);
    assert.deepEqual(marks({ ...SEEN, itsYou: true }, true), [
      'Face:done',
      "It's you:done",
      'Blink:current',
      'Turn:todo',
    ]);
    assert.deepEqual(marks({ ...SEEN, blinked: true }, false), [
      'Face:done',
      "It's you:current",
      'Blink:done',
    ]);
  });
});

describe('start', () => {
  it('shows "One moment…", then the header, the ways in and the cancel button', async () => {
    const h = harness({ rounds: ['hang'] });
    const started = h.lock.start();
    assert.deepEqual(h.status(), ['Locked', 'One moment…']);
    await started;
    await h.advance(0);
    assert.deepEqual(h.s.header, { icon: 'M', name: 'Mail', text: ' is locked' });
    assert.deepEqual(
      h.s.buttons.map((b) => [b.text, b.extra]),
      [
        ['Use face', false],
        ['Use your login password', false],
        ['Use PIN', false],
        ['Use recovery key', true],
      ],
    );
    assert.equal(h.s.moreText, 'More options');
    h.lock.toggleMore();
    assert.equal(h.s.moreText, 'Fewer options');
    assert.equal(h.s.cancel, 'Close Mail');
    assert.deepEqual(h.argsOf('challenge_info'), [{ id: ID }]);
    assert.equal(h.cameraOpens(), 1, 'the face starts by itself');
    h.lock.dispose();
    assert.equal(h.open.size, 0);
  });

  it('with only a PIN opens no camera and the PIN pad at once', async () => {
    const h = harness({ info: PIN_ONLY });
    await h.start();
    assert.equal(h.cameraOpens(), 0);
    assert.equal(h.s.panel, 'pin');
    assert.deepEqual(h.status(), ['Unlock Kelvaris', 'Choose how to unlock']);
    assert.deepEqual(h.s.steps, []);
    assert.deepEqual(
      h.s.buttons.map((b) => b.text),
      ['Use PIN', 'Use recovery key'],
    );
    assert.deepEqual(h.s.hints, [
      ['0–9', 'Type'],
      ['Enter', 'Unlock'],
    ]);
  });

  it('with the recovery key alone offers it without "More options"', async () => {
    const h = harness({ info: { ...PIN_ONLY, methods: ['recovery'] } });
    await h.start();
    assert.equal(h.s.panel, null);
    assert.deepEqual(
      h.s.buttons.map((b) => [b.text, b.extra]),
      [['Use recovery key', false]],
    );
    assert.equal(h.s.moreText, null);
  });

  it('with a face that needs enrolling again shows the re-enrol block and opens no camera', async () => {
    const h = harness({ info: { ...APP_INFO, faceNeedsReenrol: true } });
    await h.start();
    assert.equal(h.cameraOpens(), 0);
    assert.deepEqual(h.status(), ['Re-enrol your face', REASON_TEXTS.reenrol]);
    h.lock.use('face');
    h.lock.key({ key: 'Escape', target: 'none' });
    await h.advance(0);
    assert.equal(h.cameraOpens(), 0, 'the face stays off');
  });

  it('shows "Kelvaris" with the error text when challenge_info fails', async () => {
    const h = harness({
      answers: {
        challenge_info: () => {
          throw 'command challenge_info is not allowed from window applock-x';
        },
      },
    });
    await h.start();
    assert.equal(h.s.phase, 'failed');
    assert.deepEqual(h.status(), ['Kelvaris', 'command challenge_info is not allowed from window applock-x']);
    assert.equal(h.cameraOpens(), 0);
  });

  it('a secondary window shows the notice, names the app and never opens the camera', async () => {
    const h = harness({ primary: false });
    const started = h.lock.start();
    assert.deepEqual(h.status(), ['Locked', 'Unlock it on your other display']);
    await started;
    await h.advance(10000);
    assert.deepEqual(h.status(), ['Mail is locked', 'Unlock it on your other display']);
    assert.equal(h.cameraOpens(), 0);
    assert.deepEqual(
      h.calls.map(([n]) => n),
      ['challenge_info'],
    );
    assert.equal(h.lock.key({ key: '1', target: 'none' }), false);
  });
});

describe('face flow', () => {
  it('passes the required frames, liveness and hints to the capture', async () => {
    const h = harness({
      info: { ...APP_INFO, liveness: 'strict', requiredFrames: 6 },
      rounds: [{ ...round(), hint: [0.1, 0.2] }, 'hang'],
      answers: { verify_face: { ok: false, reason: 'noMatch', captureIntruder: false, retryAfterMs: 0 } },
    });
    await h.start();
    assert.equal(h.log[1], 'capture required=6 strict=true');
    assert.deepEqual(h.argsOf('face_hint'), [{ id: ID, descriptor: [0.1, 0.2] }]);
    assert.deepEqual(h.argsOf('verify_face'), [{ id: ID, frames: [{ t: 0 }] }]);
    assert.equal(h.s.steps.length, 4, 'strict shows the turn step');
    h.lock.dispose();
  });

  it('reports a strict capture that saw a blink but no turn as the missing turn', async () => {
    const h = harness({
      info: { ...APP_INFO, liveness: 'strict' },
      rounds: [round([SEEN, BLINKED]), 'hang'],
      answers: { verify_face: { ok: false, reason: 'noBlink', captureIntruder: false, retryAfterMs: 0 } },
    });
    await h.start();
    assert.deepEqual(h.status(), [
      'Your blink was seen, not the head turn',
      'Turn your head to one side, then back — trying again',
    ]);
  });

  it('reports noBlink as it is without strict capture', async () => {
    const h = harness({
      rounds: [round([SEEN, BLINKED]), 'hang'],
      answers: { verify_face: { ok: false, reason: 'noBlink', captureIntruder: false, retryAfterMs: 0 } },
    });
    await h.start();
    assert.deepEqual(h.status(), [
      "Didn't catch a blink",
      'Look at the camera and blink once — trying again',
    ]);
  });

  it('tries three rounds, 1300 ms apart, then sums up and lets the camera go', async () => {
    const h = harness({
      rounds: [round(), round(), round()],
      answers: { verify_face: { ok: false, reason: 'noMatch', captureIntruder: false, retryAfterMs: 0 } },
    });
    await h.start();
    assert.deepEqual(h.status(), ["That didn't look like you", 'Look straight at the camera — trying again']);
    await h.advance(1299);
    assert.equal(h.count('verify_face'), 1);
    await h.advance(1);
    assert.equal(h.count('verify_face'), 2);
    await h.advance(1300);
    assert.equal(h.count('verify_face'), 3);
    assert.deepEqual(h.status(), ["Couldn't recognise you", 'Use another way in, or try your face again.']);
    assert.equal(h.s.status.button, 'Try face again');
    assert.equal(h.open.size, 0);
    await h.advance(60000);
    assert.equal(h.count('verify_face'), 3);
    h.lock.startFace();
    await h.advance(0);
    assert.equal(h.cameraOpens(), 2, '"Try face again" opens the camera again');
  });

  it('measures the light every 700 ms and gives its tip', async () => {
    const h = harness({
      brightness: 30,
      rounds: [{ ...round([SEEN]), delay: 800 }, 'hang'],
      answers: { verify_face: { ok: false, reason: 'noMatch', captureIntruder: false, retryAfterMs: 0 } },
    });
    await h.start();
    assert.deepEqual(h.status(), ['Look at the camera', 'Keep your face inside the circle']);
    await h.advance(800);
    assert.deepEqual(h.status(), [
      "That didn't look like you",
      'More light on your face would help — trying again',
    ]);
    await h.advance(1300 + 3500);
    assert.equal(h.status()[0], 'Look at the camera', 'no face for 3500 ms is not yet too long');
    await h.advance(700);
    assert.deepEqual(h.status(), ["It's too dark to see you", 'Turn on a light, or face a window']);
    h.lock.dispose();
  });

  it('after lockedOut keeps the face off until the countdown ends; the PIN pad works meanwhile', async () => {
    const h = harness({
      rounds: [round(), 'hang'],
      answers: {
        verify_face: { ok: false, reason: 'lockedOut', captureIntruder: false, retryAfterMs: 4500 },
        verify_pin: { ok: false, reason: 'wrongPin', captureIntruder: false, retryAfterMs: 0 },
      },
    });
    await h.start();
    assert.deepEqual(h.status(), [
      'Too many tries',
      'Face unlock is paused for 5 s — or use another way in.',
    ]);
    assert.equal(h.open.size, 0, 'the camera is off');
    await h.advance(1000);
    assert.equal(h.status()[1], 'Face unlock is paused for 4 s — or use another way in.');
    h.lock.startFace();
    h.lock.key({ key: 'Escape', target: 'none' });
    await h.advance(0);
    assert.equal(h.cameraOpens(), 1, 'no face during the countdown');

    typePin(h, '246810');
    h.lock.key({ key: 'Enter', target: 'none' });
    await h.advance(0);
    assert.deepEqual(h.argsOf('verify_pin'), [{ id: ID, pin: '246810' }]);
    assert.equal(h.s.pin.message, "That PIN isn't right.");

    h.lock.key({ key: 'Escape', target: 'none' }); // back to the face: still paused
    await h.advance(3499);
    assert.equal(h.cameraOpens(), 1);
    await h.advance(1);
    assert.equal(h.cameraOpens(), 2, 'the face starts again when the countdown ends');
    h.lock.dispose();
  });

  it('rests when the countdown ends while the PIN pad is open', async () => {
    const h = harness({
      rounds: [round()],
      answers: {
        verify_face: { ok: false, reason: 'lockedOut', captureIntruder: false, retryAfterMs: 1000 },
      },
    });
    await h.start();
    h.lock.use('pin');
    await h.advance(1000);
    assert.equal(h.cameraOpens(), 1);
    assert.deepEqual(h.status(), ['Locked', 'Click here to unlock with your face']);
  });

  const offCases = [
    ['notEnrolled', ['Face unlock is not set up', 'Use another way in below.']],
    ['methodDisabled', ['That way in is turned off in Settings.', 'Use another way in below.']],
    ['unknownChallenge', ['This lock request has expired.', '']],
    ['reenrol', ['Re-enrol your face', REASON_TEXTS.reenrol]],
  ];
  for (const [reason, want] of offCases) {
    it(`turns the face off after ${reason}`, async () => {
      const h = harness({
        rounds: [round(), 'hang'],
        answers: { verify_face: { ok: false, reason, captureIntruder: false, retryAfterMs: 0 } },
      });
      await h.start();
      assert.deepEqual(h.status(), want);
      assert.equal(h.open.size, 0);
      h.lock.key({ key: 'Escape', target: 'none' });
      await h.advance(10000);
      assert.equal(h.cameraOpens(), 1);
    });
  }

  it('retries a busy camera after 700, 1500, 3000 and 5000 ms, then gives up', async () => {
    const busy = () => new Error('NotReadableError: Could not start video source');
    const h = harness({ cameras: [busy(), busy(), busy(), busy(), busy()] });
    await h.start();
    assert.deepEqual(h.status(), [
      'Waiting for the camera…',
      'Trying again by itself — or use another way in below.',
    ]);
    for (const [i, ms] of CAMERA_RETRY_MS.entries()) {
      await h.advance(ms - 1);
      assert.equal(h.cameraOpens(), i + 1);
      await h.advance(1);
      assert.equal(h.cameraOpens(), i + 2);
    }
    assert.deepEqual(h.status(), ['The camera is busy in another app', 'Use another way in below.']);
    assert.equal(h.s.status.button, 'Try the camera again');
  });

  it('does not retry a camera that is not allowed or models that fail', async () => {
    const cases = [
      [new Error('NotAllowedError: Permission denied'), 'Camera access is off'],
      [new Error("Face models couldn't load (faceres)"), "Face unlock couldn't start"],
    ];
    for (const [err, title] of cases) {
      const h = harness({ cameras: [err] });
      await h.start();
      await h.advance(20000);
      assert.equal(h.cameraOpens(), 1);
      assert.equal(h.status()[0], title);
    }
  });

  it('opens a lost camera again and repeats the round, at most four times', async () => {
    const lost = () => Object.assign(new Error('The camera stopped'), { name: 'CameraLost' });
    const h = harness({ rounds: [lost(), lost(), lost(), lost(), lost()] });
    await h.start();
    assert.equal(h.cameraOpens(), 5);
    assert.deepEqual(h.status(), ['No camera found', 'Use another way in below.']);
    assert.equal(h.open.size, 0);
  });

  it('takes the intruder photo the core asks for, and ignores a failed save', async () => {
    const h = harness({
      rounds: [round(), 'hang'],
      answers: {
        verify_face: { ok: false, reason: 'noMatch', captureIntruder: true, retryAfterMs: 0 },
        save_intruder: () => {
          throw 'no intruder photo was requested';
        },
      },
    });
    await h.start();
    assert.deepEqual(h.argsOf('save_intruder'), [{ id: ID, jpegBase64: 'SNAPSHOT', method: 'face' }]);
    assert.equal(h.status()[0], "That didn't look like you");
    h.lock.dispose();
  });

  it('shows a rejected verify_face as its error text', async () => {
    const h = harness({
      rounds: [round()],
      answers: {
        verify_face: () => {
          throw 'invalid args `frames` for command `verify_face`: 241 frames, at most 240';
        },
      },
    });
    await h.start();
    assert.deepEqual(h.status(), [
      'invalid args `frames` for command `verify_face`: 241 frames, at most 240',
      'Use another way in below.',
    ]);
    assert.equal(h.open.size, 0);
  });
});

describe('mode main and the shown state', () => {
  const mainHarness = ({ shown: visible = true, ...opts } = {}) => {
    const shown = createShownState();
    shown.fromStatus(visible);
    return { shown, h: harness({ mode: 'main', info: MAIN_INFO, shown, ...opts }) };
  };

  it('stops the camera at once when hidden during a capture and starts the face again when shown', async () => {
    const { shown, h } = mainHarness({ rounds: ['hang', 'hang'] });
    await h.start();
    assert.equal(h.open.size, 1);
    shown.fromEvent(false);
    assert.equal(h.open.size, 0, 'released at once');
    assert.deepEqual(h.status(), ['Locked', 'Click here to unlock with your face']);
    await h.advance(10000);
    assert.equal(h.cameraOpens(), 1);
    shown.fromEvent(true);
    await h.advance(0);
    assert.equal(h.cameraOpens(), 2);
    assert.equal(h.log.at(-1), 'capture required=4 strict=false');
    h.lock.dispose();
    assert.equal(h.open.size, 0);
  });

  it('rests without a camera while hidden, also when the user asks for the face', async () => {
    const { h } = mainHarness({ shown: false });
    await h.start();
    h.lock.use('face');
    h.lock.clickStatus();
    await h.advance(0);
    assert.equal(h.cameraOpens(), 0);
    assert.deepEqual(h.status(), ['Locked', 'Click here to unlock with your face']);
  });

  it('does not start the face when shown again while a panel is open or the OS check was chosen', async () => {
    for (const way of ['pin', 'recovery', 'os']) {
      const { shown, h } = mainHarness({
        rounds: ['hang'],
        answers: { verify_os: () => new Promise(() => {}) },
      });
      await h.start();
      h.lock.use(way);
      shown.fromEvent(false);
      shown.fromEvent(true);
      await h.advance(0);
      assert.equal(h.cameraOpens(), 1, way);
    }
  });

  it('treats a verified face granted while hidden (notShown) as a rest', async () => {
    const { h } = mainHarness({
      rounds: [round()],
      answers: { verify_face: { ok: false, reason: 'notShown', captureIntruder: false, retryAfterMs: 0 } },
    });
    await h.start();
    assert.deepEqual(h.status(), ['Locked', 'Click here to unlock with your face']);
    assert.equal(h.s.status.clickable, true);
    h.lock.clickStatus();
    await h.advance(0);
    assert.equal(h.cameraOpens(), 2);
    h.lock.dispose();
  });

  it('"Not now" stops the face and hides the window without cancelling the challenge', async () => {
    const { h } = mainHarness({ rounds: ['hang'] });
    await h.start();
    assert.equal(h.s.cancel, 'Not now');
    h.lock.cancel();
    await h.advance(0);
    assert.equal(h.hidden, 1);
    assert.equal(h.count('challenge_cancel'), 0);
    assert.equal(h.open.size, 0);
    assert.equal(h.closed, 0);
  });

  it('says "Welcome back", then leaves and calls back', async () => {
    const { h } = mainHarness({ rounds: [round()], answers: { verify_face: { ok: true, reason: null } } });
    await h.start();
    assert.deepEqual(h.status(), ['Unlocked', 'Welcome back']);
    assert.equal(h.s.leaving, false);
    await h.advance(UNLOCKED_HOLD_MS);
    assert.equal(h.s.leaving, true);
    assert.equal(h.unlocked, 0);
    assert.equal(h.open.size, 1, 'the picture stays until the view has gone');
    await h.advance(LEAVE_MS);
    assert.equal(h.unlocked, 1);
    assert.equal(h.open.size, 0);
  });

  it('plays the unlocked sequence when the session was unlocked elsewhere', async () => {
    const { h } = mainHarness({ rounds: ['hang'] });
    await h.start();
    assert.equal(h.lock.sessionUnlocked(), true);
    assert.equal(h.lock.sessionUnlocked(), true, 'once');
    await h.advance(UNLOCKED_HOLD_MS + LEAVE_MS);
    assert.equal(h.unlocked, 1);
    h.lock.dispose();
    assert.equal(h.lock.sessionUnlocked(), false);
  });
});

describe('cover mode', () => {
  const WAKE_INFO = { ...MAIN_INFO, kind: 'wake', cancellable: false };
  const coverHarness = (opts = {}) => harness({ mode: 'cover', info: WAKE_INFO, ...opts });
  const unlockedFor = (challenge, closeIn) => ({
    challenge,
    closeBy: closeIn === null ? null : WALL + closeIn,
  });

  it('on another display says where to unlock, asks for nothing and never opens the camera', async () => {
    const h = coverHarness({ primary: false, rounds: [round()] });
    await h.start();
    assert.deepEqual(h.status(), ['Locked', 'Unlock on your main display']);
    assert.equal(h.lock.key({ key: '1', target: 'none' }), false);
    h.lock.startFace();
    h.lock.use('face');
    await h.fire('cover://unlocked', unlockedFor('ch-another', 5000));
    assert.deepEqual(h.status(), ['Locked', 'Unlock on your main display'], 'another challenge');
    await h.fire('cover://unlocked', unlockedFor(ID, 5000));
    assert.deepEqual(h.status(), ['Unlocked', 'Welcome back']);
    await h.advance(10000);
    assert.equal(h.cameraOpens(), 0);
    assert.deepEqual(
      h.calls.map(([n]) => n),
      ['cover_done'],
    );
  });

  it('on the main display runs the lock flow for a wake challenge, which cannot be cancelled', async () => {
    const h = coverHarness({ rounds: ['hang'] });
    await h.start();
    assert.equal(h.s.header.text, 'Kelvaris is locked');
    assert.equal(h.s.cancel, null);
    assert.deepEqual(
      h.s.buttons.map((b) => b.text),
      ['Use face', 'Use your login password', 'Use PIN', 'Use recovery key'],
    );
    assert.equal(h.open.size, 1);
  });

  it('lets the camera go at once when unlocked elsewhere, holds, fades and reports', async () => {
    const h = coverHarness({ rounds: ['hang'] });
    await h.start();
    await h.fire('cover://unlocked', unlockedFor(ID, 600));
    assert.deepEqual(h.status(), ['Unlocked', 'Welcome back']);
    assert.equal(h.open.size, 0, 'camera off before the close sequence');
    assert.equal(h.s.leaving, false);
    await h.advance(239);
    assert.equal(h.s.leaving, false, 'holds 240 ms');
    await h.advance(1);
    assert.deepEqual([h.s.leaving, h.s.fadeMs], [true, 200]);
    await h.advance(199);
    assert.equal(h.count('cover_done'), 0);
    await h.advance(1);
    assert.deepEqual(h.argsOf('cover_done'), [{}]);
    await h.advance(10000);
    assert.equal(h.count('cover_done'), 1, 'once');
    assert.equal(h.unlocked, 0, 'the core closes a cover; nothing is called back');
  });

  it('after its own verification waits the longest, unless a closeBy comes meanwhile', async () => {
    const cases = [
      // [closeBy's arrival, closeBy counted from then or null for none, fade, cover_done at]
      ['never', null, null, 200, 440],
      ['during the hold, with time to spare', 100, 2000, 200, 440],
      ['during the hold, with 50 ms left after it', 100, 140 + 120 + 50, 50, 290],
      ['during the hold, already past', 100, -10, 0, 240],
    ];
    for (const [name, arrives, closeIn, fade, doneAt] of cases) {
      const h = coverHarness({ rounds: [round()], answers: { verify_face: { ok: true, reason: null } } });
      await h.start();
      assert.deepEqual(h.status(), ['Unlocked', 'Welcome back'], name);
      assert.equal(h.open.size, 0, name);
      if (arrives !== null) {
        await h.advance(arrives);
        await h.fire('cover://unlocked', unlockedFor(ID, arrives + closeIn));
      }
      await h.advance(240 - (arrives ?? 0));
      assert.deepEqual([h.s.leaving, h.s.fadeMs], [true, fade], name);
      await h.advance(doneAt - 240 - 1);
      assert.equal(h.count('cover_done'), doneAt === 240 ? 1 : 0, name);
      await h.advance(1);
      assert.equal(h.count('cover_done'), 1, name);
    }
  });

  it('closes at once when closeBy has passed', async () => {
    for (const primary of [true, false]) {
      const h = coverHarness({ primary, rounds: ['hang'] });
      await h.start();
      await h.fire('cover://unlocked', unlockedFor(ID, -1));
      assert.deepEqual([h.s.leaving, h.s.fadeMs], [true, 0]);
      assert.equal(h.count('cover_done'), 1, `primary ${primary}`);
      assert.equal(h.open.size, 0);
    }
  });

  it('unlocked before challenge_info answers starts no face', async () => {
    let answer;
    const h = coverHarness({
      answers: { challenge_info: () => new Promise((resolve) => (answer = resolve)) },
    });
    const started = h.start();
    await h.fire('cover://unlocked', unlockedFor(ID, 1000));
    answer(WAKE_INFO);
    await started;
    await h.advance(10000);
    assert.deepEqual(h.status(), ['Unlocked', 'Welcome back']);
    assert.equal(h.cameraOpens(), 0);
    assert.equal(h.count('cover_done'), 1);
  });

  it('ignores a failed cover_done and stops listening and closing once taken down', async () => {
    const failing = coverHarness({
      primary: false,
      answers: {
        cover_done: () => {
          throw 'no such window';
        },
      },
    });
    await failing.start();
    await failing.fire('cover://unlocked', unlockedFor(ID, -1));
    assert.equal(failing.count('cover_done'), 1);

    const h = coverHarness({ primary: false });
    await h.start();
    await h.fire('cover://unlocked', unlockedFor(ID, 5000));
    h.lock.dispose();
    assert.equal(h.listeners.size, 0);
    await h.advance(10000);
    assert.equal(h.count('cover_done'), 0);
  });

  it('other modes do not listen for covers', async () => {
    const h = harness({ rounds: ['hang'] });
    await h.start();
    assert.equal(h.listeners.size, 0);
  });
});

describe('cancel', () => {
  const kinds = [
    ['app', 'Close Mail'],
    ['quit', 'Cancel'],
    ['pause', 'Cancel'],
  ];
  for (const [kind, text] of kinds) {
    it(`of a ${kind} challenge closes the view and cancels the challenge`, async () => {
      const h = harness({ info: { ...APP_INFO, kind }, rounds: ['hang'] });
      await h.start();
      assert.equal(h.s.cancel, text);
      h.lock.cancel();
      await h.advance(0);
      assert.deepEqual(h.argsOf('challenge_cancel'), [{ id: ID }]);
      assert.equal(h.closed, 1);
      assert.equal(h.hidden, 0);
      assert.equal(h.open.size, 0);
    });
  }

  it('ignores a failed challenge_cancel', async () => {
    const h = harness({
      info: PIN_ONLY,
      answers: {
        challenge_cancel: () => {
          throw 'unknown challenge';
        },
      },
    });
    await h.start();
    h.lock.cancel();
    await h.advance(0);
    assert.equal(h.closed, 1);
  });
});

describe('PIN pad', () => {
  const pinHarness = (verify_pin) => harness({ info: PIN_ONLY, answers: { verify_pin } });
  const WRONG = { ok: false, reason: 'wrongPin', captureIntruder: false, retryAfterMs: 0 };

  it('takes at most 12 digits, deletes with Backspace and sends on Enter', async () => {
    const h = pinHarness({ ok: true, reason: null });
    await h.start();
    typePin(h, '12345678901234');
    assert.equal(h.s.pin.length, 12);
    assert.equal(h.lock.key({ key: 'Backspace', target: 'none' }), true);
    assert.equal(h.s.pin.length, 11);
    assert.equal(h.lock.key({ key: 'a', target: 'none' }), false);
    assert.equal(
      h.lock.key({ key: '5', ctrlKey: true, target: 'none' }),
      false,
      'shortcuts stay the window’s',
    );
    h.lock.key({ key: 'Enter', target: 'none' });
    await h.advance(0);
    assert.deepEqual(h.argsOf('verify_pin'), [{ id: ID, pin: '12345678901' }]);
    assert.deepEqual(h.status(), ['Unlocked', 'Opening Mail…']);
    await h.advance(UNLOCKED_HOLD_MS + LEAVE_MS);
    assert.equal(h.unlocked, 1);
  });

  it('asks for 6 digits, and says nothing when empty', async () => {
    const h = pinHarness(WRONG);
    await h.start();
    h.lock.pinSubmit();
    assert.equal(h.s.pin.message, '');
    typePin(h, '12345');
    h.lock.pinSubmit();
    assert.equal(h.s.pin.message, 'At least 6 digits.');
    typePin(h, '6');
    assert.equal(h.s.pin.message, '');
    assert.equal(h.count('verify_pin'), 0);
  });

  it('shakes and clears a wrong PIN, and shows the reason', async () => {
    const h = pinHarness(WRONG);
    await h.start();
    typePin(h, '975310');
    h.lock.pinSubmit();
    assert.equal(h.s.pin.busy, true);
    typePin(h, '1');
    await h.advance(0);
    assert.equal(h.s.pin.message, "That PIN isn't right.");
    assert.equal(h.s.pin.shaking, true);
    assert.equal(h.s.pin.length, 6, 'the dots shake before they clear');
    typePin(h, '1');
    await h.advance(SHAKE_MS);
    assert.equal(h.s.pin.shaking, false);
    assert.equal(h.s.pin.length, 0);
    assert.deepEqual(h.argsOf('verify_pin'), [{ id: ID, pin: '975310' }]);
  });

  it('locks the pad with a countdown after lockedOut', async () => {
    const h = pinHarness({ ok: false, reason: 'lockedOut', captureIntruder: false, retryAfterMs: 2500 });
    await h.start();
    typePin(h, '975310');
    h.lock.pinSubmit();
    await h.advance(0);
    assert.equal(h.s.pin.locked, true);
    assert.equal(h.s.pin.message, 'Too many attempts. Try again in 3 s.');
    await h.advance(SHAKE_MS);
    typePin(h, '1');
    assert.equal(h.s.pin.length, 0, 'no digits while locked');
    await h.advance(1000);
    assert.equal(h.s.pin.message, 'Too many attempts. Try again in 1 s.');
    await h.advance(900);
    assert.equal(h.s.pin.locked, false);
    assert.equal(h.s.pin.message, '');
    typePin(h, '1');
    assert.equal(h.s.pin.length, 1);
  });

  it('shows other reasons by their text, and a rejected call by its error text', async () => {
    const cases = [
      [{ ok: false, reason: 'lockedOut', retryAfterMs: 0 }, 'Too many attempts.'],
      [{ ok: false, reason: 'unknownChallenge' }, 'This lock request has expired.'],
      [{ ok: false }, "That PIN isn't right."],
      [
        () => {
          throw 'no PIN is set';
        },
        'no PIN is set',
      ],
    ];
    for (const [answer, text] of cases) {
      const h = pinHarness(answer);
      await h.start();
      typePin(h, '975310');
      h.lock.pinSubmit();
      await h.advance(0);
      assert.equal(h.s.pin.message, text);
      assert.equal(h.s.pin.locked, false);
    }
  });

  it('Escape goes back to the face when there is one, else clears the entry', async () => {
    const h = harness({ rounds: ['hang', 'hang'] });
    await h.start();
    typePin(h, '42');
    assert.equal(h.s.panel, 'pin', 'a digit opens the pad with that digit');
    assert.equal(h.s.pin.length, 2);
    assert.equal(h.open.size, 0, 'the face stopped');
    assert.deepEqual(h.s.hints, [
      ['0–9', 'Type'],
      ['Enter', 'Unlock'],
      ['Esc', 'Face'],
    ]);
    h.lock.key({ key: 'Escape', target: 'none' });
    await h.advance(0);
    assert.equal(h.s.panel, null);
    assert.equal(h.cameraOpens(), 2);

    const p = harness({ info: PIN_ONLY });
    await p.start();
    typePin(p, '42');
    p.lock.key({ key: 'Escape', target: 'none' });
    assert.equal(p.s.panel, 'pin');
    assert.equal(p.s.pin.length, 0);
    h.lock.dispose();
  });

  it('leaves Enter to a focused button unless a PIN is being typed or a pad key was clicked', async () => {
    const h = pinHarness(WRONG);
    await h.start();
    assert.equal(h.lock.key({ key: 'Enter', target: 'control' }), false);
    typePin(h, '975310');
    assert.equal(h.lock.key({ key: 'Enter', target: 'control' }), true);
    await h.advance(SHAKE_MS);
    assert.equal(h.lock.key({ key: 'Enter', target: 'pinKeyPointer' }), true);
    assert.equal(h.count('verify_pin'), 1, 'an empty entry sends nothing');
  });
});

describe('keys outside the panels', () => {
  it('Enter opens the PIN pad unless a control is focused; Escape starts a resting face', async () => {
    const h = harness({
      rounds: [round(), round(), round(), 'hang'],
      answers: { verify_face: { ok: false, reason: 'noMatch' } },
    });
    await h.start();
    await h.advance(2600);
    assert.equal(h.status()[0], "Couldn't recognise you");
    assert.deepEqual(h.s.hints, [
      ['0–9', 'Type your PIN'],
      ['Esc', 'Face'],
    ]);
    assert.equal(h.lock.key({ key: 'Enter', target: 'control' }), false);
    assert.equal(h.lock.key({ key: 'Escape', target: 'none' }), true);
    await h.advance(0);
    assert.equal(h.cameraOpens(), 2);
    assert.equal(h.lock.key({ key: 'Escape', target: 'none' }), false, 'not while the face runs');
    assert.equal(h.lock.key({ key: 'Enter', target: 'none' }), true);
    assert.equal(h.s.panel, 'pin');
    assert.equal(h.s.pin.length, 0);
  });

  it('the recovery field keeps its keys but Escape, which goes back to the face or the PIN pad', async () => {
    const h = harness({ info: PIN_ONLY });
    await h.start();
    h.lock.use('recovery');
    assert.equal(h.lock.key({ key: '4', target: 'control' }), false);
    assert.equal(h.lock.key({ key: 'Enter', target: 'control' }), false);
    assert.equal(h.lock.key({ key: 'Escape', target: 'control' }), true);
    assert.equal(h.s.panel, 'pin');
  });
});

describe('recovery key', () => {
  const keyHarness = (verify_recovery) =>
    harness({ info: { ...PIN_ONLY, methods: ['recovery'] }, answers: { verify_recovery } });

  it('sends the trimmed key, nothing when empty', async () => {
    const h = keyHarness({ ok: true, reason: null });
    await h.start();
    h.lock.use('recovery');
    await h.lock.submitRecovery('   ');
    assert.equal(h.count('verify_recovery'), 0);
    const sent = h.lock.submitRecovery('  abcd-efgh-jkmn-pqrs-tvwx-yz23 \n');
    assert.equal(h.s.recovery.busy, true);
    await sent;
    assert.deepEqual(h.argsOf('verify_recovery'), [{ id: ID, key: 'abcd-efgh-jkmn-pqrs-tvwx-yz23' }]);
    assert.equal(h.s.phase, 'unlocked');
  });

  it('says what went wrong', async () => {
    const cases = [
      [{ ok: false, reason: 'wrongKey' }, "That recovery key doesn't open this vault."],
      [{ ok: false }, "That recovery key doesn't open this vault."],
      [{ ok: false, reason: 'lockedOut', retryAfterMs: 61000 }, 'Too many attempts. Try again in 61 s.'],
      [
        () => {
          throw 'recovery data missing: No such file or directory';
        },
        'recovery data missing: No such file or directory',
      ],
    ];
    for (const [answer, text] of cases) {
      const h = keyHarness(answer);
      await h.start();
      h.lock.use('recovery');
      await h.lock.submitRecovery('ABCD');
      await h.advance(0);
      assert.equal(h.s.recovery.message, text);
      assert.equal(h.s.recovery.busy, false);
    }
  });
});

describe('OS check', () => {
  it('waits for the system prompt, then says what it answered', async () => {
    const cases = [
      [{ ok: false, reason: 'osFailed' }, ['Not verified', 'Try again, or use another way in.']],
      [
        { ok: false, reason: 'osUnavailable' },
        ['Not available on this device', 'Try again, or use another way in.'],
      ],
      [{ ok: false }, ['Not verified', 'Try again, or use another way in.']],
      [
        () => {
          throw 'the check was lost';
        },
        ['Not verified', 'the check was lost'],
      ],
    ];
    for (const [answer, want] of cases) {
      let answerNow;
      const h = harness({
        rounds: ['hang'],
        answers: {
          verify_os: () =>
            new Promise((resolve, reject) => {
              answerNow = () => {
                try {
                  resolve(typeof answer === 'function' ? answer() : answer);
                } catch (err) {
                  reject(err);
                }
              };
            }),
        },
      });
      await h.start();
      h.lock.use('os');
      await h.advance(0);
      assert.deepEqual(h.status(), ['Waiting for your login password…', 'Follow the system prompt']);
      assert.equal(h.open.size, 0, 'the face stopped');
      assert.equal(h.lock.key({ key: 'Escape', target: 'none' }), false, 'Escape waits for the prompt');
      h.lock.use('os');
      answerNow();
      await h.advance(0);
      assert.equal(h.count('verify_os'), 1);
      assert.deepEqual(h.status(), want);
    }
  });

  it('offers no OS check when the system has none', async () => {
    const h = harness({ info: { ...APP_INFO, osBiometric: { available: false, kind: 'none', label: '' } } });
    await h.start();
    assert.ok(!h.s.buttons.some((b) => b.method === 'os'));
    h.lock.dispose();
  });
});

describe('click guard', () => {
  it('swallows a double click whose first click came before the view or panel appeared', () => {
    let t = 100;
    const guard = createClickGuard(() => t);
    assert.equal(guard.allow(2, 150), false, 'first click not seen: it landed before the view');
    assert.equal(guard.allow(1, 200), true);
    assert.equal(guard.allow(2, 300), true, 'a double click inside the view');
    t = 400;
    guard.shown();
    assert.equal(guard.allow(2, 420), false, 'its first click landed before the panel appeared');
    assert.equal(guard.allow(1, 500), true);
    assert.equal(guard.allow(2, 520), true);
  });
});
