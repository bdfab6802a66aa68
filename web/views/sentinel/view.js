// The walk-away window's view ("?view=sentinel"). The window is never on screen; it draws an empty
// element only so that the page counts as started, and watches the camera for a face.
import { invoke } from '../../lib/bridge.js';
import { el } from '../../lib/dom.js';
import { facePresent, openCamera, teardown } from '../../lib/face/face.js';
import { mountInto } from '../../lib/screens.js';
import { reportPresence } from './presence.js';

// The video has a picture, plays, and its track is live and not muted.
function cameraLive(camera) {
  const { video, stream } = camera;
  const HAVE_CURRENT_DATA = 2;
  if (video.readyState < HAVE_CURRENT_DATA || video.paused) return false;
  return stream.getVideoTracks().some((t) => t.readyState === 'live' && !t.muted);
}

export function buildSentinelView(app) {
  const unmount = mountInto(app, el('main', { class: 'sentinel', attrs: { 'aria-hidden': 'true' } }));
  const stop = reportPresence({
    invoke,
    openCamera: () => openCamera(),
    facePresent,
    teardown,
    cameraLive,
    now: () => performance.now(),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  window.addEventListener('pagehide', stop, { once: true });
  return () => {
    window.removeEventListener('pagehide', stop);
    stop();
    unmount();
  };
}
