// The walk-away window: a report about once a second from the camera's picture; without a camera
// or without models one "error" report, then silence.
import assert from 'node:assert/strict';
import { describe, it, mock } from 'node:test';
import { reportPresence } from '../views/sentinel/presence.js';

const tick = () => new Promise((resolve) => setImmediate(resolve));

// A machine without a camera.
const withoutCamera = (invoke) => ({
  invoke,
  openCamera: () => Promise.reject(new Error('Requested device not found')),
});

describe('sentinel', () => {
  it('reports "error" once and nothing more', async () => {
    mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    try {
      const calls = [];
      reportPresence(
        withoutCamera(async (name, args) => {
          calls.push([name, args]);
          return null;
        }),
      );
      mock.timers.tick(60000);
      await tick();
      assert.deepEqual(calls, [['presence', { state: 'error' }]]);
    } finally {
      mock.timers.reset();
    }
  });

  it('ignores a refused report', async () => {
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      reportPresence(withoutCamera(() => Promise.reject('presence is only accepted from the sentinel')));
      await tick();
      await tick();
      assert.deepEqual(unhandled, []);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });

  // A fake camera and clock: each detection takes `detectMs` and answers from `faces`, one entry a
  // round (true, false, or an error to throw).
  function fakeSentinel({ faces, detectMs = 200, live = () => true, rounds = faces.length }) {
    let clock = 0;
    const calls = [];
    const sleeps = [];
    const released = [];
    let round = 0;
    const deps = {
      invoke: async (name, args) => {
        calls.push([name, args.state]);
        return null;
      },
      openCamera: async () => ({ id: 'cam' }),
      teardown: (camera) => released.push(camera.id),
      cameraLive: () => live(round),
      facePresent: async () => {
        clock += detectMs;
        const answer = faces[round++];
        if (answer instanceof Error) throw answer;
        return answer;
      },
      now: () => clock,
      sleep: async (ms) => {
        sleeps.push(ms);
        clock += ms;
        if (sleeps.length >= rounds) await new Promise(() => {}); // the page stays open
      },
    };
    return { deps, calls, sleeps, released };
  }
  const modelsFailed = (afterLoad) =>
    Object.assign(new Error("Face models couldn't load (blazeface)"), {
      name: 'FaceModelsFailed',
      afterLoad,
    });

  const cases = [
    ['a face, then none', { faces: [true, false] }, ['face', 'noFace'], [800, 800]],
    [
      'a detection of 900 ms is followed by 150 ms, one of 200 ms by 800 ms',
      { faces: [true, true], detectMs: 900 },
      ['face', 'face'],
      [150, 150],
    ],
    [
      'a camera that stops giving pictures reports "error", not "noFace"',
      { faces: [false, false], live: (round) => round === 0 },
      ['noFace', 'error'],
      [800, 1000],
    ],
    [
      'a failure after the models loaded is one round\'s "error"',
      { faces: [modelsFailed(true), true] },
      ['error', 'face'],
      [800, 800],
    ],
  ];
  for (const [name, setup, states, waits] of cases) {
    it(name, async () => {
      const s = fakeSentinel(setup);
      reportPresence(s.deps);
      for (let i = 0; i < 20; i += 1) await tick();
      assert.deepEqual(
        s.calls,
        states.map((state) => ['presence', state]),
      );
      assert.deepEqual(s.sleeps, waits);
      assert.deepEqual(s.released, []);
    });
  }

  it('models that never loaded: one "error", the camera released, no more reports', async () => {
    const s = fakeSentinel({ faces: [modelsFailed(false), true, true] });
    reportPresence(s.deps);
    for (let i = 0; i < 20; i += 1) await tick();
    assert.deepEqual(s.calls, [['presence', 'error']]);
    assert.deepEqual(s.released, ['cam']);
  });

  it('stops reporting and releases the camera when the page goes', async () => {
    const s = fakeSentinel({ faces: [true, true, true] });
    const stop = reportPresence(s.deps);
    for (let i = 0; i < 20; i += 1) await tick();
    stop();
    assert.deepEqual(s.released, ['cam']);
  });
});
