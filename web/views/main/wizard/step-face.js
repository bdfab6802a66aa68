// The setup wizard's face step. The enrolment panel saves through it; a step that completed
// moves on after a moment, unless the user went elsewhere first.
export const FACE_ADVANCE_MS = 1600;

// (w) → the step's actions, and cancelAdvance() for every move to another step; wizard.js says
// what `w` holds.
export function createFaceStep(w) {
  const { state, changed } = w;
  let cancel = null;

  function cancelAdvance() {
    cancel?.();
    cancel = null;
  }

  async function saveFace(descriptors) {
    await w.invoke('setup_enrol_face', { descriptors });
    if (w.stopped()) return;
    state.faceAdded = true;
    state.faceSkipped = false;
    state.faceAngles = descriptors.length;
    state.settings.methods.face = true;
    changed();
    cancelAdvance();
    cancel = w.setTimer(() => {
      cancel = null;
      if (state.step === 'face') w.next();
    }, FACE_ADVANCE_MS);
  }

  function skipFace() {
    if (state.faceAdded) return;
    state.faceSkipped = true;
    state.settings.methods.face = false;
    w.next();
  }

  function continueFace() {
    if (state.faceAdded) w.next();
  }

  return { saveFace, skipFace, continueFace, cancelAdvance };
}
