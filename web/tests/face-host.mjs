// The real page on a fake camera in front of the program's real commands: headless Chromium runs
// the page with a bridge that forwards every call to kelvaris_page_host (the command table and
// Core on fakes, set up and unlocked, `requiredFrames` 3). One browser per video:
//   the man's large face: enrolment → reenrol_face, then the walk-away window sees a face;
//   his face from another photo: challenge_open → captureForVerify with hints → verify_face
//     answers "noBlink" (a still picture never blinks) and the hints say it is him;
//   another man: "noMatch", one attempt charged, hints say it is not him;
//   a grey picture: the walk-away window sees no face.
// Exits 77 (skipped) when Chromium, ffmpeg, playwright-core or the library is missing.
//
//   node web/tests/face-host.mjs path/to/kelvaris_page_host
import { browserOrSkip, SKIP, startHarness, WAIT_MS } from './face-harness.mjs';
import { check, finish } from './checks.mjs';
import { bridgeToHost, installHostBridge, startPageHost } from './page-host.mjs';

const hostProgram = process.argv[2];
if (!hostProgram) {
  console.error('usage: node web/tests/face-host.mjs path/to/kelvaris_page_host');
  process.exit(2);
}
const { chromium, skip } = await browserOrSkip();
if (skip) {
  console.log(`skipped: ${skip}`);
  process.exit(SKIP);
}

const harness = await startHarness(chromium);
const host = await startPageHost(hostProgram);

// A page on the host as the window `label`; its calls are recorded in the returned `calls`.
async function openOnHost(open, pagePath, label) {
  const calls = [];
  const page = await open(pagePath, {
    init: installHostBridge,
    before: (p) => bridgeToHost(p, host, label, calls),
  });
  return { page, calls };
}

const noProblems = (name, problems) =>
  check(`${name}: no script error, no refused file`, problems.length === 0, problems.join('; '));

// In the main window's page: the seven-prompt enrolment, its descriptors sent to reenrol_face.
async function enrolInPage() {
  const face = await import('/lib/face/face.js');
  const { invoke } = await import('/lib/bridge.js');
  const camera = await face.openCamera();
  try {
    const enrolled = await face.enrol(
      camera,
      () => {},
      () => {},
      null,
      () => {},
    );
    if (!enrolled?.descriptors) return { enrolled };
    const out = { sent: enrolled.descriptors.length };
    try {
      out.count = await invoke('reenrol_face', { descriptors: enrolled.descriptors });
      out.settings = await invoke('get_settings');
    } catch (err) {
      out.error = String(err);
    }
    return out;
  } finally {
    face.teardown(camera);
  }
}

// In the main window's page, as the lock screen does it: a main challenge, the capture with the
// core's hints, the burst sent to verify_face. The first capture of a page also compiles the eye
// set's shaders; on a busy machine that can leave too few frames in its 15 s, which the user
// would answer with "Try again", and so does this, up to three captures in all.
async function verifyInPage() {
  const face = await import('/lib/face/face.js');
  const { invoke } = await import('/lib/bridge.js');
  const out = {};
  try {
    out.id = await invoke('challenge_open', { kind: 'main' });
    out.info = await invoke('challenge_info', { id: out.id });
    const camera = await face.openCamera();
    try {
      out.hints = [];
      const hint = async (descriptor) => {
        const answer = await invoke('face_hint', { id: out.id, descriptor }).catch(() => null);
        out.hints.push(answer);
        return answer;
      };
      const options = { required: out.info.requiredFrames, strict: out.info.liveness === 'strict', hint };
      out.captures = [];
      do {
        const frames = await face.captureForVerify(camera, options, () => {});
        out.result = await invoke('verify_face', { id: out.id, frames });
        const descriptors = frames.filter((f) => f.descriptor.length > 0).length;
        out.captures.push(`${frames.length} frames, ${descriptors} with descriptors: ${out.result.reason}`);
      } while (out.result.reason === 'tooFewFrames' && out.captures.length < 3);
    } finally {
      face.teardown(camera);
    }
  } catch (err) {
    out.error = String(err);
  }
  return out;
}

// The walk-away window on this browser's camera: waits for `reports` presence calls and checks
// them; the window is closed afterwards.
async function watchPresence(open, name, want, reports = 4) {
  const opened = performance.now();
  const { page, calls } = await openOnHost(open, '/index.html?view=sentinel', 'sentinel');
  const presence = () => calls.filter((c) => c.cmd === 'presence');
  const deadline = Date.now() + WAIT_MS;
  while (presence().length < reports && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
  await page.close();
  const seen = presence();
  check(
    `${name}: the walk-away window reports ${reports} times`,
    seen.length >= reports,
    `${seen.length} reports`,
  );
  check(
    `${name}: it reports "${want}" every time`,
    seen.length > 0 && seen.every((c) => c.args.state === want),
    JSON.stringify(seen.map((c) => c.args.state)),
  );
  check(
    `${name}: the core takes every report`,
    seen.every((c) => Object.hasOwn(c.answer, 'ok') && c.answer.ok === null),
    JSON.stringify(seen.map((c) => c.answer)),
  );
  // The window waits a second from the start of one look to the start of the next, so n reports
  // take at least n − 1 seconds from the page's opening (with room for the timers' rounding).
  if (seen.length > 1) {
    const span = seen.at(-1).at - opened;
    check(
      `${name}: no more than one report a second`,
      span >= (seen.length - 1) * 950,
      `${seen.length} reports in ${Math.round(span)} ms`,
    );
    const gaps = seen.slice(1).map((c, i) => Math.round(c.at - seen[i].at));
    console.log(`# ${name}: ms between reports ${gaps.join(', ')}`);
  }
  return seen;
}

try {
  // The host reads no line beyond the shell's bound on one message, and carries on after it.
  const oversized = await host.call('main', 'reenrol_face', {
    descriptors: [new Array(4.5 * 2 ** 20).fill(0)],
  });
  check(
    'a request above 8 MiB is refused',
    oversized.error === 'the message is larger than 8 MiB',
    JSON.stringify(oversized).slice(0, 200),
  );
  const before = await host.state();
  check(
    'the host starts unlocked with nothing enrolled',
    before.unlocked && !before.faceSealed && before.faceFailures === 0,
    JSON.stringify(before),
  );

  // The man's large face: enrolment from the main window, then the walk-away window.
  await harness.withBrowser(harness.faceVideo('enrol'), async ({ open, problems }) => {
    const { page } = await openOnHost(open, '/index.html', 'main');
    await page.waitForFunction(() => typeof window.__kelvarisSelftest === 'function');
    const started = performance.now();
    const got = await page.evaluate(enrolInPage);
    console.log(
      `# enrolment and reenrol_face: ${Math.round(performance.now() - started)} ms, ${got.sent} samples sent`,
    );
    check('enrolment: the page sends its samples', got.sent >= 4, JSON.stringify(got).slice(0, 300));
    check(
      'reenrol_face keeps 4 or more templates',
      Number.isInteger(got.count) && got.count >= 4 && got.count <= got.sent,
      JSON.stringify(got).slice(0, 300),
    );
    check(
      'reenrol_face switches face unlock on',
      got.settings?.methods?.face === true,
      JSON.stringify(got.settings),
    );
    const state = await host.state();
    check('"face.sealed" is written', state.faceSealed, JSON.stringify(state));
    await page.close();
    await watchPresence(open, 'his face', 'face');
    check('the core counts him present', (await host.state()).absent === false);
    noProblems('enrolment', problems);
  });

  // His face from another photo: the core's hints know him; a still picture never blinks.
  await harness.withBrowser(harness.faceVideo('same'), async ({ open, problems }) => {
    const { page } = await openOnHost(open, '/index.html', 'main');
    await page.waitForFunction(() => typeof window.__kelvarisSelftest === 'function');
    const got = await page.evaluate(verifyInPage);
    console.log(`# his other photo: ${got.captures?.join('; ')}; hints ${JSON.stringify(got.hints)}`);
    check(
      'the challenge offers the face with 3 frames',
      got.info?.methods?.includes('face') && got.info?.requiredFrames === 3,
      JSON.stringify(got.info ?? got),
    );
    check(
      'his still picture: verify_face answers "noBlink"',
      got.result?.ok === false && got.result?.reason === 'noBlink',
      JSON.stringify(got.result ?? got),
    );
    check(
      'his still picture: the hints say it is him',
      got.hints?.includes(true) && !got.hints.includes(false),
      JSON.stringify(got.hints),
    );
    check('a missing blink costs no attempt', (await host.state()).faceFailures === 0);
    noProblems('his other photo', problems);
  });

  // Another man: a steady match of somebody else costs one attempt.
  await harness.withBrowser(harness.faceVideo('strangerA'), async ({ open, problems }) => {
    const { page } = await openOnHost(open, '/index.html', 'main');
    await page.waitForFunction(() => typeof window.__kelvarisSelftest === 'function');
    const got = await page.evaluate(verifyInPage);
    console.log(`# another man: ${got.captures?.join('; ')}; hints ${JSON.stringify(got.hints)}`);
    const want = { ok: false, reason: 'noMatch', captureIntruder: false, retryAfterMs: 0 };
    const same =
      got.result &&
      Object.keys(want).every((k) => got.result[k] === want[k]) &&
      Object.keys(got.result).length === 4;
    check(
      'another man: verify_face answers "noMatch", asking no photo and no wait',
      same,
      JSON.stringify(got.result ?? got),
    );
    check(
      'another man: the hints say it is not him',
      got.hints?.includes(false) && !got.hints.includes(true),
      JSON.stringify(got.hints),
    );
    check('another man: one attempt is charged', (await host.state()).faceFailures === 1);
    noProblems('another man', problems);
  });

  // A grey picture: nobody there.
  await harness.withBrowser(harness.greyVideo(), async ({ open, problems }) => {
    await watchPresence(open, 'a grey picture', 'noFace');
    check('the core counts the user absent', (await host.state()).absent === true);
    noProblems('a grey picture', problems);
  });
} catch (err) {
  check('the browser run', false, err && err.stack ? err.stack : String(err));
} finally {
  harness.close();
  const { code, signal } = await host.close();
  check('the host ends cleanly', code === 0, `exit ${signal ?? code}`);
}

finish('face_host');
