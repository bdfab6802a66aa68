// The page's face module: the camera, the models and the capture procedures put together. The
// views use only this module; the logic lives in measures.js and capture.js.
import {
  CameraCancelled,
  CameraLost,
  cameraEnded,
  camerasInUse,
  frameWaiter,
  openCamera,
  teardown as stopCamera,
} from './camera.js';
import { isCancelled, runDiagnose, runEnrol, runVerifyCapture } from './capture.js';
import { eyeWidthRatio, frameFromFace, pictureQuality, QUALITY_SIZE } from './measures.js';
import {
  detectWithLimit,
  FaceModelsFailed,
  initEyeModels,
  initFaceModels,
  initSentinelModels,
  modelFolder,
  releaseModels,
  selftestModels as selftestLoad,
} from './models.js';

export { CameraCancelled, CameraLost, cameraEnded, FaceModelsFailed, openCamera };
export { initEyeModels, initFaceModels, initSentinelModels, modelFolder, releaseModels };
export {
  ANGLED_RAD,
  DETECT_LIMIT_MS,
  ENROL_PROMPTS,
  enrolIssue,
  FRONTAL_RAD,
  MAX_BRIGHTNESS,
  MIN_BRIGHTNESS,
  MIN_FACE_FRACTION,
  MIN_FACE_PX,
  MIN_SHARPNESS,
  toFaceFrame,
  VERIFY_TIMEOUT_MS,
} from './measures.js';

// The models hold a few hundred MiB and a WebGL context: they are released once no camera has
// been open for this long. A retry soon after a failed check still finds them loaded.
export const RELEASE_AFTER_MS = 15000;
let releaseTimer = null;

// A camera opened meanwhile, and still open or opening when the time is up, keeps them.
function releaseWhenIdle() {
  clearTimeout(releaseTimer);
  if (camerasInUse() > 0) return;
  releaseTimer = setTimeout(() => {
    if (camerasInUse() === 0) releaseModels();
  }, RELEASE_AFTER_MS);
}

// Stops the camera at once; the models follow when no other camera is open.
export function teardown(camera) {
  stopCamera(camera);
  releaseWhenIdle();
}

// The self-test's line; the models it loaded go again unless a camera is open by then.
export async function selftestModels() {
  const report = await selftestLoad();
  releaseWhenIdle();
  return report;
}

const CAMERA_POLL_MS = 100;

// One detection that also fails when the camera stops meanwhile (unless the capture was
// cancelled, which ends it anyway).
async function detectWatching(loaded, camera, cancel) {
  let poll = null;
  try {
    return await Promise.race([
      detectWithLimit(loaded, camera.video),
      new Promise((_, reject) => {
        const look = () => {
          if (cameraEnded(camera) && !isCancelled(cancel)) reject(new CameraLost());
        };
        look();
        poll = setInterval(look, CAMERA_POLL_MS);
      }),
    ]);
  } finally {
    clearInterval(poll);
  }
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// The eyes set when it loads; without it every frame uses the full set.
async function eyesIfPossible() {
  try {
    return await initEyeModels();
  } catch {
    return null;
  }
}

export async function captureForVerify(camera, options, progress, cancel) {
  const full = await initFaceModels();
  const eyes = await eyesIfPossible();
  const waitFrame = frameWaiter(camera.video);
  const deps = {
    now: () => performance.now(),
    waitFrame,
    hasEyesSet: eyes !== null,
    pause: nextTask,
    analyse: async (withDescriptor) => {
      const set = withDescriptor || !eyes ? full : eyes;
      const result = await detectWatching(set, camera, cancel);
      return frameFromFace(result.face?.[0] ?? null, 0, set === full);
    },
  };
  return runVerifyCapture(deps, options, progress, cancel);
}

// Size, brightness and sharpness of the face in the current video picture.
export function faceQuality(video, box) {
  const facePx = box?.[2] ?? 0;
  if (!(facePx > 0)) return { facePx: 0, brightness: 0, sharpness: 0 };
  const canvas = document.createElement('canvas');
  canvas.width = QUALITY_SIZE;
  canvas.height = QUALITY_SIZE;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return { facePx, brightness: 128, sharpness: 100 };
  ctx.drawImage(video, box[0], box[1], box[2], box[3], 0, 0, QUALITY_SIZE, QUALITY_SIZE);
  return { facePx, ...pictureQuality(ctx.getImageData(0, 0, QUALITY_SIZE, QUALITY_SIZE).data) };
}

export async function enrol(camera, prompt, progress, cancel, issue) {
  const full = await initFaceModels();
  const deps = {
    now: () => performance.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    analyse: async () => {
      const result = await detectWatching(full, camera, cancel);
      const frame = frameFromFace(result.face?.[0] ?? null, performance.now(), true);
      return { frame, quality: faceQuality(camera.video, frame.box), videoWidth: camera.video.videoWidth };
    },
  };
  return runEnrol(deps, { prompt, progress, issue }, cancel);
}

// What the diagnostics say about the camera and the graphics: "camera {} (video {}×{}), screen
// ×{}, {} {} on {}".
function setupText(camera, loaded) {
  const settings = camera.stream.getVideoTracks()[0]?.getSettings?.() ?? {};
  const track =
    settings.width && settings.height
      ? `${settings.width}×${settings.height} @ ${Math.round(settings.frameRate ?? 0)} fps`
      : '?';
  const tf = loaded.human.tf;
  let precision = 'half-float';
  let renderer = 'no WebGL';
  try {
    if (tf.env().getBool('WEBGL_RENDER_FLOAT32_ENABLED')) precision = 'float32';
    const gl = tf.backend()?.gpgpu?.gl;
    if (gl) renderer = String(gl.getParameter(gl.RENDERER));
  } catch {
    // not a WebGL back end
  }
  const { videoWidth, videoHeight } = camera.video;
  return `camera ${track} (video ${videoWidth}×${videoHeight}), screen ×${window.devicePixelRatio}, ${tf.getBackend()} ${precision} on ${renderer}`;
}

// The settings page's live measurements, until cancelled.
export async function diagnose(camera, callback, cancel) {
  const full = await initFaceModels();
  const eyes = await eyesIfPossible();
  const deps = {
    now: () => performance.now(),
    waitFrame: frameWaiter(camera.video),
    hasEyesSet: eyes !== null,
    pause: nextTask,
    analyse: async (withDescriptor) => {
      const set = withDescriptor || !eyes ? full : eyes;
      const started = performance.now();
      const result = await detectWatching(set, camera, cancel);
      const inferMs = performance.now() - started;
      const face = result.face?.[0] ?? null;
      const frame = frameFromFace(face, 0, set === full);
      return {
        frame,
        eyeWidthRatio: face ? eyeWidthRatio(face.mesh) : NaN,
        quality: faceQuality(camera.video, frame.box),
        inferMs,
      };
    },
    about: () => ({
      videoWidth: camera.video.videoWidth,
      backend: full.human.tf.getBackend(),
      setup: setupText(camera, full),
    }),
  };
  return runDiagnose(deps, callback, cancel);
}

// Whether the detector alone finds a face in the camera's current picture.
export async function facePresent(camera) {
  const loaded = await initSentinelModels();
  const result = await detectWatching(loaded, camera, null);
  return (result.face?.length ?? 0) > 0;
}

// A JPEG of the current picture, its longer side at most 640 pixels, as Base64 text.
export function snapshotJpeg(video, longest = 640, quality = 0.8) {
  const w = video?.videoWidth ?? 0;
  const h = video?.videoHeight ?? 0;
  if (!w || !h) return null;
  const scale = Math.min(1, longest / Math.max(w, h));
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(w * scale);
  canvas.height = Math.round(h * scale);
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
  const url = canvas.toDataURL('image/jpeg', quality);
  const comma = url.indexOf(',');
  return url.startsWith('data:image/jpeg') && comma > 0 ? url.slice(comma + 1) : null;
}
