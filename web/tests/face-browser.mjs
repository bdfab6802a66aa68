// The page's face module on the real library and models, in headless Chromium with a fake camera
// that shows a still video made at test time from the library's sample picture of several people.
// One browser per video: the man's large face is enrolled; his small face from another photo and
// two other people's faces are captured as for a verification, and their descriptors compared with
// his here; a grey picture has no face; a models folder without "faceres.bin" fails with its name.
// Prints the per-frame times it saw. Exits 77 (skipped) when Chromium, ffmpeg, playwright-core or
// the library is missing.
//
//   node web/tests/face-browser.mjs
import { browserOrSkip, SKIP, startHarness } from './face-harness.mjs';
import { check, finish } from './checks.mjs';

const { chromium, skip } = await browserOrSkip();
if (skip) {
  console.log(`skipped: ${skip}`);
  process.exit(SKIP);
}
const harness = await startHarness(chromium);

// --- the checks -------------------------------------------------------------------------------

function cosine(a, b) {
  let dot = 0;
  let na = 0;
  let nb = 0;
  for (let i = 0; i < a.length; i += 1) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return dot / Math.sqrt(na * nb);
}
// The best score of a descriptor against the enrolled ones.
const score = (descriptor, templates) => Math.max(...templates.map((t) => cosine(descriptor, t)));
const fmt = (x) => x.toFixed(3);

// In the page: the self-test, then a verification burst with `required` 3 that ends (cancelled)
// once `descriptors` descriptor frames are in, with the time each analysis took.
async function captureInPage({ descriptors, enrol }) {
  const face = await import('/lib/face/face.js');
  const report = await window.__kelvarisSelftest();
  const camera = await face.openCamera();
  const out = { report, video: [camera.video.videoWidth, camera.video.videoHeight] };
  try {
    if (enrol) {
      const issues = [];
      const started = performance.now();
      out.enrolled = await face.enrol(
        camera,
        () => {},
        () => {},
        null,
        (text) => text && issues.push(text),
      );
      out.enrolMs = Math.round(performance.now() - started);
      out.issues = [...new Set(issues)];
    }
    // The first frames of a page compile the shaders of both model sets, which on a busy machine
    // can take most of a capture's 15 s: a short capture of one frame of each set goes first.
    const warm = { cancelled: false };
    let warmFrames = 0;
    await face.captureForVerify(
      camera,
      { required: 3 },
      () => {
        warmFrames += 1;
        if (warmFrames >= 2) warm.cancelled = true;
      },
      warm,
    );
    const cancel = { cancelled: false };
    const progress = [];
    const frames = await face.captureForVerify(
      camera,
      { required: 3 },
      (p) => {
        progress.push(p);
        if (progress.length >= 2 * descriptors + 2) cancel.cancelled = true;
      },
      cancel,
    );
    out.frames = frames;
    out.progress = progress;
    out.present = await face.facePresent(camera);
  } finally {
    face.teardown(camera);
  }
  return out;
}

// Per-frame times from the frames' own clock: the gap before each frame, by the set it used.
function frameTimes(frames) {
  const full = [];
  const eyes = [];
  for (let i = 1; i < frames.length; i += 1) {
    const gap = frames[i].t - frames[i - 1].t;
    (frames[i - 1].descriptor.length ? full : eyes).push(gap);
  }
  const mid = (xs) => (xs.length ? [...xs].sort((a, b) => a - b)[xs.length >> 1] : NaN);
  return { full: mid(full), eyes: mid(eyes) };
}

function checkFrames(name, got) {
  check(
    `${name}: the self-test reports the models on WebGL`,
    /^models OK in \d+ ms from http:\/\/127\.0\.0\.1:\d+\/models\/ \[blazeface, facemesh, faceres\] backend=webgl$/.test(
      got.answer.report,
    ),
    got.answer.report,
  );
  check(
    `${name}: the camera gives 640 × 480`,
    JSON.stringify(got.answer.video) === '[640,480]',
    JSON.stringify(got.answer.video),
  );
  check(
    `${name}: no script error, no refused file (the library runs under the page's policy)`,
    got.problems.length === 0,
    got.problems.join('; '),
  );
  const frames = got.answer.frames ?? [];
  const withDescriptor = frames.filter((f) => f.descriptor.length > 0);
  check(
    `${name}: frames with descriptors of 1024 values`,
    withDescriptor.length >= 3 && withDescriptor.every((f) => f.descriptor.length === 1024),
    `${withDescriptor.map((f) => f.descriptor.length)}`,
  );
  check(
    `${name}: every frame measured the eyes and the face's shape`,
    frames.length > 0 && frames.every((f) => f.eyeRatio > 0 && f.aspect > 0),
    JSON.stringify(frames.map((f) => [f.eyeRatio, f.aspect])),
  );
  check(
    `${name}: frames in the core's form`,
    frames.every(
      (f) => Object.keys(f).join() === 'descriptor,eyeRatio,yaw,aspect,t' && Number.isInteger(f.t),
    ),
  );
  check(
    `${name}: the face is seen while captured`,
    got.answer.progress?.length > 0 && got.answer.progress.every((p) => p.faceVisible),
  );
  check(`${name}: a face is present`, got.answer.present === true);
  const times = frameTimes(frames);
  console.log(
    `# ${name}: ${frames.length} frames; median ms per frame: full set ${times.full}, eyes set ${times.eyes}`,
  );
  return withDescriptor.map((f) => f.descriptor);
}

try {
  // The man's large face: enrolment, then a few frames.
  const enrolled = await harness.inBrowser(harness.faceVideo('enrol'), '/index.html', captureInPage, {
    descriptors: 3,
    enrol: true,
  });
  const templates = enrolled.answer.enrolled?.descriptors ?? [];
  check(
    'enrolment gives descriptors',
    templates.length >= 4 && templates.every((d) => d.length === 1024),
    JSON.stringify(enrolled.answer.enrolled ?? enrolled.answer).slice(0, 300),
  );
  console.log(
    `# enrolment: ${templates.length} descriptors in ${enrolled.answer.enrolMs} ms; problems seen: ${enrolled.answer.issues?.join(', ') || 'none'}`,
  );
  const own = checkFrames('enrolled face', enrolled);
  if (templates.length > 0) {
    const s = Math.min(...own.map((d) => score(d, templates)));
    check(`the same picture scores high against the enrolment (${fmt(s)})`, s > 0.9);
  }

  // His small face from the other photo, then two other people.
  const same = checkFrames(
    'his other photo',
    await harness.inBrowser(harness.faceVideo('same'), '/index.html', captureInPage, { descriptors: 3 }),
  );
  const sameScores = same.map((d) => score(d, templates));
  check(
    `his other photo scores as him (${sameScores.map(fmt)})`,
    templates.length > 0 && sameScores.length > 0 && Math.min(...sameScores) >= 0.75,
  );
  for (const name of ['strangerA', 'strangerB']) {
    const other = checkFrames(
      name,
      await harness.inBrowser(harness.faceVideo(name), '/index.html', captureInPage, { descriptors: 3 }),
    );
    const scores = other.map((d) => score(d, templates));
    check(
      `${name} scores low against him (${scores.map(fmt)})`,
      templates.length > 0 && scores.length > 0 && Math.max(...scores) < 0.65,
    );
    if (sameScores.length && scores.length)
      check(`${name} scores below his other photo`, Math.max(...scores) < Math.min(...sameScores));
  }

  // A grey picture: no face. And a models folder without "faceres.bin".
  const grey = harness.greyVideo();
  const noFace = await harness.inBrowser(grey, '/broken/index.html', async () => {
    const face = await import('/broken/lib/face/face.js');
    const report = await window.__kelvarisSelftest();
    const camera = await face.openCamera();
    try {
      return { report, present: await face.facePresent(camera) };
    } finally {
      face.teardown(camera);
    }
  });
  check('a grey picture shows no face', noFace.answer.present === false, JSON.stringify(noFace.answer));
  check(
    'without faceres.bin the self-test names it',
    /^models FAILED from http:\/\/127\.0\.0\.1:\d+\/broken\/models\/: Face models couldn't load \(faceres\)$/.test(
      noFace.answer.report,
    ),
    noFace.answer.report,
  );
} catch (err) {
  check('the browser run', false, err && err.stack ? err.stack : String(err));
} finally {
  harness.close();
}

finish('face_browser');
