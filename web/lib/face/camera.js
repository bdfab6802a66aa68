// The camera: opening it for the face capture, letting it go, and waiting for its next frame.
import { isCancelled } from './capture.js';

export class CameraCancelled extends Error {
  constructor() {
    super('The camera was no longer needed');
    this.name = 'CameraCancelled';
  }
}

export class CameraLost extends Error {
  constructor() {
    super('The camera stopped: it was unplugged or turned off');
    this.name = 'CameraLost';
  }
}

const POLL_MS = 100;

// Resolves when the token is cancelled (an abort signal's event, or the flag polled every
// 100 ms); `stop()` ends the watch.
export function watchCancel(token) {
  let timer = null;
  let onAbort = null;
  const cancelled = new Promise((resolve) => {
    if (!token) return;
    if (typeof token.addEventListener === 'function') {
      onAbort = resolve;
      token.addEventListener('abort', onAbort, { once: true });
    } else {
      timer = setInterval(() => {
        if (isCancelled(token)) resolve();
      }, POLL_MS);
    }
  });
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    if (onAbort) token.removeEventListener('abort', onAbort);
  };
  return { cancelled, stop };
}

// The cameras handed out and not yet torn down, and those being opened.
const inUse = new Set();
let opening = 0;

export const camerasInUse = () => inUse.size + opening;

// Stops every track of the camera and lets its video go; calling it again is harmless.
export function teardown(camera) {
  if (!camera) return;
  inUse.delete(camera);
  for (const track of camera.stream?.getTracks() ?? []) track.stop();
  if (camera.video) {
    camera.video.pause();
    camera.video.srcObject = null;
  }
}

export function cameraEnded(camera) {
  const tracks = camera?.stream?.getVideoTracks() ?? [];
  return tracks.length === 0 || tracks.every((t) => t.readyState === 'ended');
}

// Video only, about 640 × 480, the camera facing the user, played muted and inline.
export async function openCamera(video, size = { width: 640, height: 480 }, cancel) {
  if (isCancelled(cancel)) throw new CameraCancelled();
  const watch = watchCancel(cancel);
  opening += 1;
  let stream = null;
  const stopAll = () => {
    for (const track of stream?.getTracks() ?? []) track.stop();
  };
  try {
    const asked = navigator.mediaDevices.getUserMedia({
      video: { width: { ideal: size.width }, height: { ideal: size.height }, facingMode: 'user' },
      audio: false,
    });
    // A stream that arrives after a cancel is stopped at once.
    asked.then(
      (s) => {
        stream = s;
        if (isCancelled(cancel)) stopAll();
      },
      () => {},
    );
    const first = await Promise.race([asked, watch.cancelled.then(() => null)]);
    if (!first || isCancelled(cancel)) throw new CameraCancelled();
    stream = first;
    const element = video ?? document.createElement('video');
    element.muted = true;
    element.playsInline = true;
    element.setAttribute('playsinline', '');
    element.srcObject = stream;
    await Promise.race([element.play(), watch.cancelled]);
    if (isCancelled(cancel)) {
      teardown({ stream, video: element });
      throw new CameraCancelled();
    }
    const camera = { stream, video: element };
    inUse.add(camera);
    return camera;
  } catch (err) {
    stopAll();
    throw err;
  } finally {
    opening -= 1;
    watch.stop();
  }
}

const FRAME_WAIT_MS = 250;
let frameCallbackBroken = false; // for the whole page, once seen

// Waits for a new video frame before each analysis, at most 250 ms; after four time-outs in a row
// it stops waiting until a frame comes again. A frame callback that never delivered one in two
// time-outs is taken as broken and not used again.
export function frameWaiter(video) {
  let timeoutsInRow = 0;
  let delivered = false;
  return async function waitFrame() {
    if (frameCallbackBroken || typeof video.requestVideoFrameCallback !== 'function') return;
    if (timeoutsInRow >= 4) return;
    let timer = null;
    let handle = null;
    const arrived = await new Promise((resolve) => {
      handle = video.requestVideoFrameCallback(() => resolve(true));
      timer = setTimeout(() => resolve(false), FRAME_WAIT_MS);
    });
    clearTimeout(timer);
    if (arrived) {
      delivered = true;
      timeoutsInRow = 0;
      return;
    }
    video.cancelVideoFrameCallback?.(handle);
    timeoutsInRow += 1;
    if (!delivered && timeoutsInRow >= 2) frameCallbackBroken = true;
  };
}
