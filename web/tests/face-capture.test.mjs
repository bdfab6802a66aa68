// The capture procedures on a fake clock with made-up frames: when a verification burst stops,
// its deadlines (15 s, and up to 8 s more for a strict one after its blink), the hints, and the
// enrolment's prompts and result.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { runDiagnose, runEnrol, runVerifyCapture } from '../lib/face/capture.js';
import { emptyFrame } from '../lib/face/measures.js';

// A camera giving a frame every `frameMs` of fake time. `scene(t, full)` describes the face at
// capture time t: {eye, yaw} or null for no face; a full-set frame carries a descriptor.
function fakeCamera({ frameMs = 100, analyseMs = 0, hasEyesSet = true, scene, onFrame } = {}) {
  let clock = 1000; // the capture's clock need not start at zero
  const sets = [];
  const deps = {
    now: () => clock,
    waitFrame: async () => {
      clock += frameMs;
    },
    analyse: async (full) => {
      sets.push(full ? 'full' : 'eyes');
      const face = scene(clock - 1000, full);
      clock += analyseMs;
      onFrame?.(clock - 1000);
      if (!face) return emptyFrame(0);
      return {
        descriptor: full ? [0.5, 0.5] : [],
        eyeRatio: face.eye ?? 0.3,
        yaw: face.yaw ?? 0,
        aspect: 2.5,
        box: [0, 0, 200, 200],
        pitch: 0,
      };
    },
    hasEyesSet,
    pause: async () => {},
  };
  return { deps, sets, elapsed: () => clock - 1000 };
}

// Eyes open, closed for one frame at `at` ms (and open again after).
const blinkAt =
  (at, frameMs = 100) =>
  (t) => ({ eye: t >= at && t < at + frameMs ? 0.1 : 0.3 });
const noBlink = () => ({ eye: 0.3 });

describe('captureForVerify', () => {
  it('with required 4 stops at the first frame with 7 descriptor frames and a blink', async () => {
    const cam = fakeCamera({ hasEyesSet: false, scene: blinkAt(300) });
    const frames = await runVerifyCapture(cam.deps, { required: 4 });
    assert.equal(frames.length, 7);
    assert.deepEqual(
      frames.map((f) => f.t),
      [100, 200, 300, 400, 500, 600, 700],
    );
    assert.equal(frames[2].eyeRatio, 0.1);
  });

  it('goes on past 7 descriptor frames until the blink', async () => {
    const cam = fakeCamera({ hasEyesSet: false, scene: blinkAt(1500) });
    const frames = await runVerifyCapture(cam.deps, { required: 4 });
    assert.equal(frames.at(-1).t, 1600); // the reopening frame
  });

  it('without a blink returns the newest 150 frames after 15 s from its first frame', async () => {
    const cam = fakeCamera({ frameMs: 50, analyseMs: 50, hasEyesSet: false, scene: noBlink });
    const frames = await runVerifyCapture(cam.deps, { required: 4 });
    assert.equal(frames.length, 150);
    // The first frame was analysed by 100 ms; nothing starts at or after 15100.
    assert.equal(frames.at(-1).t, 15050);
    assert.equal(frames[0].t, 15050 - 149 * 100);
    assert.equal(cam.elapsed(), 15100);
  });

  it('counts the 15 s from the first analysed frame, however slow that was', async () => {
    let first = true;
    const cam = fakeCamera({ hasEyesSet: false, scene: noBlink });
    const slowFirst = {
      ...cam.deps,
      analyse: async (full) => {
        const f = await cam.deps.analyse(full);
        if (first)
          await cam.deps.waitFrame().then(() => Array.from({ length: 39 }, () => cam.deps.waitFrame()));
        first = false;
        return f;
      },
    };
    const frames = await runVerifyCapture(slowFirst, { required: 4 });
    assert.ok(frames.at(-1).t >= 18900, `last frame at ${frames.at(-1).t}`);
  });

  const strictCases = [
    ['no blink: 15 s', noBlink, 15000],
    ['a blink at second 12: until second 20', blinkAt(12000), 20000],
    ['a blink at second 14.5: until 22.5', blinkAt(14500), 22500],
    ['a blink at second 14.9: until 22.9', blinkAt(14900), 22900],
  ];
  for (const [name, scene, until] of strictCases) {
    it(`strict, never turning, ${name}`, async () => {
      const cam = fakeCamera({ scene, hasEyesSet: false });
      const frames = await runVerifyCapture(cam.deps, { required: 4, strict: true });
      const last = frames.at(-1).t;
      assert.ok(last < until + 100 && last >= until - 100, `last frame at ${last}, want about ${until}`);
    });
  }

  // Blinks at 300 ms, turns to 0.6 rad from 1000 to 1500 ms, then faces the camera again.
  const blinkThenTurn = (t) => ({ eye: t === 300 ? 0.1 : 0.3, yaw: t >= 1000 && t < 1500 ? 0.6 : 0 });
  const turnCases = [
    [
      'stops once the blink and the turn are seen, the turned face answered as theirs',
      () => true,
      (last) => last >= 1200 && last < 1500,
    ],
    [
      "a turned face answered as someone else's is no turn: runs to its deadline",
      (d, yaw) => Math.abs(yaw) < 0.55,
      (last) => last === 15000,
    ],
  ];
  for (const [name, answer, lastOk] of turnCases) {
    it(`strict: ${name}`, async () => {
      let yaw = 0;
      const cam = fakeCamera({
        hasEyesSet: false,
        scene: (t, full) => {
          yaw = blinkThenTurn(t).yaw;
          return blinkThenTurn(t, full);
        },
      });
      const hinted = [];
      const hint = async (d) => {
        hinted.push(yaw);
        return answer(d, yaw);
      };
      const progress = [];
      const frames = await runVerifyCapture(cam.deps, { required: 1, strict: true, hint }, (p) =>
        progress.push(p),
      );
      assert.ok(lastOk(frames.at(-1).t), `last frame at ${frames.at(-1).t}`);
      // Once blinked with enough descriptor frames, only turned faces are hinted.
      assert.ok(
        hinted.slice(2).every((y) => y >= 0.55),
        `hinted at yaws ${hinted}`,
      );
      assert.equal(progress.at(-1).turned, answer(null, 0.6));
    });
  }

  it('uses the eyes set between descriptor frames, a descriptor frame at least every third', async () => {
    const cam = fakeCamera({ scene: noBlink, frameMs: 100 });
    await runVerifyCapture(cam.deps, { required: 4 });
    const pattern = cam.sets.join(' ');
    assert.ok(pattern.startsWith('full eyes eyes full eyes eyes full'), pattern);
    assert.ok(!/eyes eyes eyes/.test(pattern), pattern);
  });

  it('takes a descriptor frame right after the eyes reopen, to see whose they are', async () => {
    const cam = fakeCamera({ scene: blinkAt(400) });
    const frames = await runVerifyCapture(cam.deps, { required: 1 });
    // 400 is closed, 500 open again on the eyes set: 600 takes a descriptor although 400 had
    // one, which confirms the blink; then one more for the four descriptor frames needed.
    assert.deepEqual(cam.sets, ['full', 'eyes', 'eyes', 'full', 'eyes', 'full', 'full']);
    assert.equal(frames.length, 7);
  });

  it('hints one at a time, 300 ms of frame time apart, and reports the answers', async () => {
    const asked = [];
    const pending = [];
    const progress = [];
    let now = 0;
    const cam = fakeCamera({
      hasEyesSet: false,
      scene: (t) => (t >= 1000 && t < 1100 ? null : { eye: 0.3 }),
      onFrame: (t) => {
        now = t;
        // Answer the hint that has waited 250 ms.
        while (pending.length && now - pending[0].at >= 250) pending.shift().resolve(true);
      },
    });
    const hint = (descriptor) => {
      asked.push(now);
      assert.deepEqual(descriptor, [0.5, 0.5]);
      return new Promise((resolve) => pending.push({ at: now, resolve }));
    };
    await runVerifyCapture(cam.deps, { required: 4, hint }, (p) => progress.push(p));
    for (let i = 1; i < asked.length; i += 1) assert.ok(asked[i] - asked[i - 1] >= 300, `hints at ${asked}`);
    assert.ok(asked.length >= 3, `hints at ${asked}`);
    const you = progress.map((p) => p.itsYou);
    assert.equal(you[0], null);
    assert.ok(you.includes(true));
    // The frame without a face (at 1000 ms of frame time) takes "it's you" back.
    const noFace = progress.findIndex((p) => !p.faceVisible);
    assert.ok(noFace > 0);
    assert.equal(progress[noFace].itsYou, null);
    assert.equal(progress[noFace - 1].itsYou, true);
  });

  it('ignores a hint that fails or answers nothing', async () => {
    const progress = [];
    const cam = fakeCamera({ hasEyesSet: false, scene: noBlink });
    let n = 0;
    const hint = () => (n++ % 2 ? Promise.reject(new Error('no challenge')) : Promise.resolve(null));
    await runVerifyCapture(cam.deps, { required: 4, hint }, (p) => progress.push(p));
    assert.ok(n > 2);
    assert.ok(progress.every((p) => p.itsYou === null));
  });

  it('reports frames of the last second as its rate', async () => {
    const progress = [];
    const cam = fakeCamera({ frameMs: 250, hasEyesSet: false, scene: noBlink });
    const cancel = { cancelled: false };
    await runVerifyCapture(
      cam.deps,
      { required: 4 },
      (p) => {
        progress.push(p);
        if (progress.length === 8) cancel.cancelled = true;
      },
      cancel,
    );
    assert.deepEqual(
      progress.map((p) => p.fps),
      [1, 2, 3, 4, 4, 4, 4, 4],
    );
    assert.ok(progress.every((p) => p.turned === false));
  });

  it('stops when cancelled, by a flag or an abort signal', async () => {
    for (const make of [() => ({ cancelled: false }), () => new AbortController()]) {
      const token = make();
      const cam = fakeCamera({ hasEyesSet: false, scene: noBlink });
      let seen = 0;
      const frames = await runVerifyCapture(
        cam.deps,
        { required: 4 },
        () => {
          if (++seen === 3) token.abort ? token.abort() : (token.cancelled = true);
        },
        token.signal ?? token,
      );
      assert.equal(frames.length, 3);
    }
  });
});

describe('enrol', () => {
  // Per prompt: 'ok' gives a clean frame after two with a problem, or the problem text for a
  // prompt that never gets one.
  function enrolCamera(plan, { cancelAt = -1 } = {}) {
    let clock = 0;
    let prompt = -1;
    let inPrompt = 0;
    const token = { cancelled: false };
    const log = [];
    const deps = {
      now: () => clock,
      sleep: async (ms) => {
        clock += ms;
      },
      analyse: async () => {
        clock += 100;
        inPrompt += 1;
        const want = plan[prompt];
        const good = prompt >= 0 && want === 'ok' && inPrompt > 2;
        const frame = {
          descriptor: [prompt],
          eyeRatio: 0.3,
          yaw: 0,
          aspect: 2.5,
          t: clock,
          box: [0, 0, 200, 200],
          pitch: 0,
        };
        const quality =
          want === 'dark'
            ? { facePx: 200, brightness: 20, sharpness: 50 }
            : good
              ? { facePx: 200, brightness: 120, sharpness: 50 }
              : { facePx: 50, brightness: 120, sharpness: 50 };
        return { frame, quality, videoWidth: 640 };
      },
    };
    const callbacks = {
      prompt: (i) => {
        prompt = i;
        inPrompt = 0;
        log.push(`prompt ${i}`);
        if (i === cancelAt) token.cancelled = true;
      },
      progress: (done, of) => log.push(`${done}/${of}`),
      issue: (text) => log.push(text),
    };
    return { deps, callbacks, token, log };
  }

  const cases = [
    [
      'seven clean prompts',
      ['ok', 'ok', 'ok', 'ok', 'ok', 'ok', 'ok'],
      { descriptors: [[0], [1], [2], [3], [4], [5], [6]] },
    ],
    [
      'three prompts without a clean frame leave four: enough',
      ['ok', 'far', 'ok', 'far', 'ok', 'far', 'ok'],
      { descriptors: [[0], [2], [4], [6]] },
    ],
    [
      'four leave three: the commonest problem',
      ['dark', 'far', 'ok', 'far', 'ok', 'far', 'ok'],
      { problem: 'Move a little closer' },
    ],
    [
      'the commonest problem, not the first',
      ['far', 'dark', 'dark', 'dark', 'ok', 'ok', 'ok'],
      { problem: 'More light on your face, please' },
    ],
  ];
  for (const [name, plan, want] of cases) {
    it(name, async () => {
      const cam = enrolCamera(plan);
      assert.deepEqual(await runEnrol(cam.deps, cam.callbacks, cam.token), want);
    });
  }

  it("announces each prompt, clears the problem, reports each frame's problem and the count", async () => {
    const cam = enrolCamera(['ok', 'ok', 'ok', 'ok', 'ok', 'ok', 'ok']);
    await runEnrol(cam.deps, cam.callbacks, cam.token);
    assert.deepEqual(cam.log.slice(0, 6), [
      'prompt 0',
      null,
      'Move a little closer',
      'Move a little closer',
      null,
      '1/7',
    ]);
    assert.equal(cam.log.at(-1), '7/7');
  });

  it('gives up a prompt after 8 s of frames', async () => {
    const cam = enrolCamera(['far', 'ok', 'ok', 'ok', 'ok', 'ok', 'ok']);
    await runEnrol(cam.deps, cam.callbacks, cam.token);
    const problems = cam.log.slice(0, cam.log.indexOf('0/7')).filter((x) => x === 'Move a little closer');
    // Each try takes 100 ms of analysis and 60 ms of waiting: 8000 / 160 = 50 tries.
    assert.equal(problems.length, 50);
  });

  it('ends with nothing when cancelled', async () => {
    const cam = enrolCamera(['ok', 'ok', 'ok', 'ok', 'ok', 'ok', 'ok'], { cancelAt: 3 });
    assert.equal(await runEnrol(cam.deps, cam.callbacks, cam.token), undefined);
    assert.ok(!cam.log.includes('4/7'));
  });
});

describe('diagnose', () => {
  // Blinks (one closed frame) at the given times; frames every 100 ms on the full set only.
  async function diagnoseRun(closedAt, frames) {
    const cam = fakeCamera({
      hasEyesSet: false,
      scene: (t) => (t === 100 ? null : { eye: closedAt.includes(t) ? 0.1 : 0.3 }),
    });
    const reports = [];
    const cancel = { cancelled: false };
    const deps = {
      ...cam.deps,
      analyse: async (full) => ({
        frame: await cam.deps.analyse(full),
        eyeWidthRatio: 0.2,
        quality: { facePx: 200, brightness: 100, sharpness: 30 },
        inferMs: 5,
      }),
      about: () => ({ videoWidth: 640, backend: 'webgl', setup: 'camera ?' }),
    };
    await runDiagnose(
      deps,
      (r) => {
        reports.push(r);
        if (reports.length === frames) cancel.cancelled = true;
      },
      cancel,
    );
    return reports;
  }

  it('counts a blink seen in the last 1500 ms, at most one per 1500 ms', async () => {
    const reports = await diagnoseRun([500, 1200, 3000], 40);
    const counted = reports
      .filter((r, i) => r.blinks > (reports[i - 1]?.blinks ?? 0))
      .map((r) => reports.indexOf(r) * 100 + 100);
    // 500 counts on reopening (600); 1200 is seen again once 1500 ms have passed (2200), and 3000
    // likewise at 3800.
    assert.deepEqual(counted, [600, 2200, 3800]);
  });

  it('counts nothing without a blink', async () => {
    assert.equal((await diagnoseRun([], 30)).at(-1).blinks, 0);
  });

  it('reports the baseline of the frames before the newest, once there are two', async () => {
    const reports = await diagnoseRun([], 4);
    assert.ok(Number.isNaN(reports[1].baseline)); // one usable frame before
    assert.equal(reports[3].baseline, 0.3);
    assert.deepEqual(Object.keys(reports[3]), [
      'faceVisible',
      'descriptor',
      'openness',
      'baseline',
      'blinks',
      'fps',
      'yaw',
      'pitch',
      'quality',
      'eyeWidthRatio',
      'aspect',
      'inferMs',
      'videoWidth',
      'backend',
      'setup',
    ]);
    assert.equal(reports[0].faceVisible, false);
  });
});
