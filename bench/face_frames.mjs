// The page's time per analysed frame in headless Chromium, on the fake camera showing one man's
// face: the model load, the first detection of each set (shader compilation), then the median of
// ROUNDS detections with the full set (detector, mesh, descriptor) and with the eyes set (detector
// and mesh), and the eyes-set frames per second. Eight or more eyes-set frames a second feel
// instant; that needs hardware WebGL, which headless Chromium does not use here (SwiftShader).
//
//   node bench/face_frames.mjs [rounds]
import { browserOrSkip, SKIP, startHarness } from '../web/tests/face-harness.mjs';

const rounds = Number(process.argv[2] ?? 10);
const { chromium, skip } = await browserOrSkip();
if (skip) {
  console.log(`skipped: ${skip}`);
  process.exit(SKIP);
}
const harness = await startHarness(chromium);

async function measure(n) {
  const models = await import('/lib/face/models.js');
  const face = await import('/lib/face/face.js');
  const camera = await face.openCamera();
  const timed = async (work) => {
    const started = performance.now();
    const result = await work();
    return [performance.now() - started, result];
  };
  try {
    const [loadMs, sets] = await timed(() => Promise.all([models.initFaceModels(), models.initEyeModels()]));
    const [full, eyes] = sets;
    const [firstFullMs] = await timed(() => models.detectWithLimit(full, camera.video));
    const [firstEyesMs] = await timed(() => models.detectWithLimit(eyes, camera.video));
    const fullMs = [];
    const eyesMs = [];
    let faces = 0;
    for (let i = 0; i < n; i += 1) {
      const [a, r1] = await timed(() => models.detectWithLimit(full, camera.video));
      const [b, r2] = await timed(() => models.detectWithLimit(eyes, camera.video));
      fullMs.push(a);
      eyesMs.push(b);
      faces += (r1.face?.length ?? 0) + (r2.face?.length ?? 0);
    }
    return { loadMs, firstFullMs, firstEyesMs, fullMs, eyesMs, faces, backend: full.human.tf.getBackend() };
  } finally {
    face.teardown(camera);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
try {
  const { answer, problems } = await harness.inBrowser(
    harness.faceVideo('same'),
    '/index.html',
    measure,
    rounds,
  );
  if (problems.length) console.log(`page problems: ${problems.join('; ')}`);
  const r = answer;
  console.log(
    `chromium (${r.backend}): models loaded in ${Math.round(r.loadMs)} ms; first detection full ${Math.round(r.firstFullMs)} ms, eyes ${Math.round(r.firstEyesMs)} ms`,
  );
  console.log(
    `chromium: median per frame over ${rounds}: full set ${Math.round(median(r.fullMs))} ms, eyes set ${Math.round(median(r.eyesMs))} ms (${(1000 / median(r.eyesMs)).toFixed(1)} eyes-set frames a second); faces found ${r.faces} of ${2 * rounds}`,
  );
} finally {
  harness.close();
}
