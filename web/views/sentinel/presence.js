// What the walk-away window tells the core, about once a second: "face" when the detector finds a
// face in the camera's picture, "noFace" when the camera works and shows none, "error" when the
// camera or the models cannot tell (the core counts that as someone present). A camera that does
// not open, or models that never load, give one "error" and then silence.
export const PRESENCE_RHYTHM_MS = 1000;
export const PRESENCE_GAP_MS = 150;

// deps: invoke; openCamera() → camera; facePresent(camera) → bool; teardown(camera);
// cameraLive(camera) → whether the video plays with a live, unmuted track; now(); sleep(ms).
// Returns the function that stops the reports and releases the camera.
export function reportPresence(deps) {
  let stopped = false;
  let camera = null;
  const send = (state) => deps.invoke('presence', { state }).catch(() => {});
  const release = () => {
    if (camera) deps.teardown?.(camera);
    camera = null;
  };

  (async () => {
    try {
      camera = await deps.openCamera();
    } catch {
      if (!stopped) send('error');
      return;
    }
    if (stopped) {
      release();
      return;
    }
    while (!stopped) {
      const started = deps.now();
      let state = 'error';
      try {
        if (deps.cameraLive(camera)) state = (await deps.facePresent(camera)) ? 'face' : 'noFace';
      } catch (err) {
        if (err?.name === 'FaceModelsFailed' && !err.afterLoad) {
          if (!stopped) send('error');
          release();
          return;
        }
      }
      if (stopped) break;
      send(state);
      await deps.sleep(Math.max(PRESENCE_GAP_MS, PRESENCE_RHYTHM_MS - (deps.now() - started)));
    }
    release();
  })();

  return () => {
    stopped = true;
    release();
  };
}
