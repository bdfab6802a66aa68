// What the lock view says: the header by the kind of challenge, the answers of the verification
// commands, the face flow's lines and the buttons. Pure, so that node can check every text.

// The answer of a verification command, as the title of the face or under the PIN and recovery
// fields.
export const REASON_TEXTS = Object.freeze({
  noMatch: "That didn't look like you",
  noBlink: "Didn't catch a blink",
  noTurn: 'Your blink was seen, not the head turn',
  tooFewFrames: "Couldn't see your face clearly",
  notEnrolled: 'Face unlock is not set up',
  reenrol:
    'Face unlock was improved — use another way in this time, then re-enrol your face in Settings → Face.',
  wrongPin: "That PIN isn't right.",
  wrongKey: "That recovery key doesn't open this vault.",
  lockedOut: 'Too many attempts.',
  osFailed: 'Not verified',
  osUnavailable: 'Not available on this device',
  methodDisabled: 'That way in is turned off in Settings.',
  unknownChallenge: 'This lock request has expired.',
  notShown: 'Open Kelvaris to unlock it.',
});

// The text of a reason; an unknown or missing one reads as `fallback`.
export function reasonText(reason, fallback) {
  if (typeof reason === 'string' && Object.hasOwn(REASON_TEXTS, reason)) return REASON_TEXTS[reason];
  return REASON_TEXTS[fallback];
}

// The line under a failed face round that is not the last: what to do in the next one.
const RETRY_LINES = {
  noMatch: 'Look straight at the camera — trying again',
  noBlink: 'Look at the camera and blink once — trying again',
  noTurn: 'Turn your head to one side, then back — trying again',
  tooFewFrames: 'Face the camera and hold still — trying again',
};
export const retryLine = (reason) => RETRY_LINES[reason] ?? 'Trying again';

// The light in the middle of the picture, told as a tip; null when it is fine.
export const LIGHT_TIPS = Object.freeze({
  dark: 'More light on your face would help',
  bright: 'Too much light behind or on you',
});

export const TEXTS = Object.freeze({
  locked: 'Locked',
  oneMoment: 'One moment…',
  failedTitle: 'Kelvaris',
  clickForFace: 'Click here to unlock with your face',
  chooseTitle: 'Unlock Kelvaris',
  chooseLine: 'Choose how to unlock',
  gettingReady: 'Getting ready…',
  startingCamera: 'Starting the camera',
  waitingCamera: 'Waiting for the camera…',
  waitingCameraLine: 'Trying again by itself — or use another way in below.',
  checking: 'Checking…',
  anotherWay: 'Use another way in below.',
  reenrolTitle: 'Re-enrol your face',
  tooManyTries: 'Too many tries',
  tryFaceAgain: 'Try face again',
  tryCameraAgain: 'Try the camera again',
  unlocked: 'Unlocked',
  welcomeBack: 'Welcome back',
  useFace: 'Use face',
  usePin: 'Use PIN',
  useRecovery: 'Use recovery key',
  moreOptions: 'More options',
  fewerOptions: 'Fewer options',
  notNow: 'Not now',
  cancel: 'Cancel',
  pinTitle: 'Enter your PIN',
  pinTooShort: 'At least 6 digits.',
  pinDelete: 'Delete',
  pinUnlock: 'Unlock',
  recoveryTitle: 'Enter your recovery key',
  recoveryLine: 'The 24-character key you saved at setup.',
  recoveryPlaceholder: 'XXXX-XXXX-XXXX-XXXX-XXXX-XXXX',
  recoveryUnlock: 'Unlock',
  followPrompt: 'Follow the system prompt',
  osRetry: 'Try again, or use another way in.',
  osRejected: 'Not verified',
  secondaryApp: 'Unlock it on your other display',
  secondaryCover: 'Unlock on your main display',
  protectedBy: 'Protected by Kelvaris',
});

export const STEP_LABELS = Object.freeze(['Face', "It's you", 'Blink', 'Turn']);

export const useOs = (label) => `Use ${label}`;
export const waitingForOs = (label) => `Waiting for ${label}…`;
export const opening = (name) => `Opening ${name}…`;
export const closeApp = (name) => `Close ${name}`;
export const isLocked = (name) => `${name} is locked`;
export const faceLockedOut = (seconds) => `Face unlock is paused for ${seconds} s — or use another way in.`;
export const tryAgainIn = (seconds) => `Too many attempts. Try again in ${seconds} s.`;

// Whole seconds left, rounded up.
export const secondsLeft = (ms) => Math.max(0, Math.ceil(ms / 1000));

const appName = (info) =>
  info && info.kind === 'app' && typeof info.appName === 'string' && info.appName.trim() !== ''
    ? info.appName.trim()
    : null;

// The header of a primary window: { icon, name, text }. With a name the view shows it in bold
// before `text`; `icon` is the letter drawn as the app's icon.
export function header(mode, info) {
  const kind = info?.kind;
  if (mode === 'main') {
    return {
      icon: null,
      name: null,
      text: kind === 'quit' ? 'Kelvaris — verify to quit' : 'Kelvaris is locked',
    };
  }
  if (kind === 'quit') return { icon: null, name: null, text: 'Verify to quit Kelvaris' };
  if (kind === 'pause') return { icon: null, name: null, text: 'Verify to pause Kelvaris for 15 minutes' };
  const name = appName(info);
  if (mode === 'applock' && name) {
    return { icon: [...name][0].toLocaleUpperCase(), name, text: ' is locked' };
  }
  return { icon: null, name: null, text: 'Kelvaris is locked' };
}

// The cancel button's text, or null when the challenge cannot be cancelled.
export function cancelText(info) {
  if (!info || info.cancellable !== true) return null;
  const name = appName(info);
  if (name) return closeApp(name);
  if (info.kind === 'main') return TEXTS.notNow;
  return TEXTS.cancel;
}

// The line under "Unlocked".
export function unlockedLine(mode, info) {
  const name = appName(info);
  return mode === 'applock' && name ? opening(name) : TEXTS.welcomeBack;
}

// The two lines of a window that is not the challenge's primary one. An app-lock window names
// the app once challenge_info has answered.
export function secondaryLines(mode, info) {
  if (mode === 'cover') return { title: TEXTS.locked, sub: TEXTS.secondaryCover };
  const name = typeof info?.appName === 'string' && info.appName.trim() !== '' ? info.appName.trim() : null;
  return { title: name ? isLocked(name) : TEXTS.locked, sub: TEXTS.secondaryApp };
}

// What the face flow says while it captures, from the last progress record of the round.
// `noFaceMs` is how long no face has been seen; `light` is 'dark', 'bright' or null.
export const NO_FACE_MS = 3500;
export function progressLines(progress, { strict, light, noFaceMs }) {
  const tip = light ? LIGHT_TIPS[light] : null;
  const p = progress ?? {};
  if (p.faceVisible && p.itsYou === false) {
    return { title: 'Look straight at the camera', sub: tip ?? 'Making sure it’s you…' };
  }
  if (p.blinked && (!strict || p.turned)) return { title: 'Got it', sub: TEXTS.checking };
  if (p.blinked && strict)
    return { title: 'Now turn your head to one side', sub: '…then back to the camera' };
  if (p.itsYou === true) {
    return {
      title: 'Look at the camera and blink',
      sub: strict
        ? 'Then turn your head to one side and back'
        : 'One full blink — eyes on the camera, not the screen',
    };
  }
  if (p.faceVisible) return { title: 'Look at the camera', sub: tip ?? 'Hold still…' };
  if (noFaceMs > NO_FACE_MS) {
    return light === 'dark'
      ? { title: "It's too dark to see you", sub: 'Turn on a light, or face a window' }
      : { title: "Can't see your face", sub: 'Sit in front of the camera, facing it' };
  }
  return { title: 'Look at the camera', sub: 'Keep your face inside the circle' };
}

// The face's state as the scanner shows it.
export function scannerState(progress) {
  const p = progress ?? {};
  if (!p.faceVisible) return 'searching';
  if (p.itsYou === false) return 'notyou';
  if (p.blinked) return 'blinked';
  if (p.itsYou === true) return 'you';
  return 'found';
}

// What comes next after failed face rounds, by the other ways in.
export function nextStepLine({ pin, osLabel }) {
  if (pin) return 'Type your PIN, or try your face again.';
  if (osLabel) return `Use ${osLabel}, or try your face again.`;
  return 'Try your face again, or use your recovery key.';
}

// The summary after the last failed round.
export function faceSummary(lastReason, light, ways) {
  const tip = light ? LIGHT_TIPS[light] : null;
  const next = nextStepLine(ways);
  if (lastReason === 'noTurn') {
    const parts = [
      'Your blink was seen. Blink + turn also needs your head turned clearly to one side, then back.',
      tip ? `${tip}.` : null,
      next,
    ];
    return { title: "Didn't see your head turn", sub: parts.filter(Boolean).join(' ') };
  }
  if (lastReason === 'noBlink' && !tip) {
    return { title: "Didn't catch a blink", sub: `Glasses can hide a blink from the camera. ${next}` };
  }
  let sub;
  if (tip) sub = `${tip}. Or use another way in.`;
  else if (ways.pin || ways.osLabel) sub = 'Use another way in, or try your face again.';
  else sub = 'Try your face again, or use your recovery key.';
  return { title: "Couldn't recognise you", sub };
}

// The title of a camera or model failure by its kind (lib/face/camera-failure.js).
export const CAMERA_FAILURE_TITLES = Object.freeze({
  denied: 'Camera access is off',
  none: 'No camera found',
  busy: 'The camera is busy in another app',
  models: "Face unlock couldn't start",
  other: "The camera couldn't start",
});
