// The settings page's rules and texts, free of the browser: the number fields, the ways in, the
// walk-away switch, the recovery key's status line. The controls read these; the tests check them.

export const FACE_FIRST = 'Add your face first — Face › Re-enrol — then turn this on.';

// A number field's bounds and the value an empty or unreadable entry becomes.
export const WALK_AWAY_SECONDS = Object.freeze({ min: 5, max: 120, fallback: 10 });
export const REQUIRED_FRAMES = Object.freeze({ min: 3, max: 12, fallback: 5 });

// The value a number field saves: a whole number is kept within the bounds; anything else
// (empty, a fraction, letters) becomes the fallback.
export function wholeNumberIn(text, { min, max, fallback }) {
  const t = String(text ?? '').trim();
  if (!/^[+-]?\d+$/.test(t)) return fallback;
  const n = Number(t);
  if (!Number.isSafeInteger(n)) return t.startsWith('-') ? min : max;
  return Math.min(max, Math.max(min, n));
}

export const IDLE_CHOICES = Object.freeze([
  Object.freeze({ value: 0, label: 'Never' }),
  Object.freeze({ value: 2, label: '2 minutes' }),
  Object.freeze({ value: 5, label: '5 minutes' }),
  Object.freeze({ value: 10, label: '10 minutes' }),
  Object.freeze({ value: 15, label: '15 minutes' }),
  Object.freeze({ value: 30, label: '30 minutes' }),
  Object.freeze({ value: 60, label: '1 hour' }),
]);

// The slider of the face threshold.
export const THRESHOLD = Object.freeze({ min: 0.6, max: 0.85, step: 0.01, measuredDefault: 0.72 });
export const thresholdHelp = () =>
  `How closely a frame must match your enrolled face. Higher is stricter. Measured default: ${THRESHOLD.measuredDefault.toFixed(2)}.`;

// A record without methods allows all three, as the core's reader does.
export function methodsOf(settings) {
  const m =
    settings && typeof settings.methods === 'object' && settings.methods !== null ? settings.methods : {};
  return { face: m.face !== false, os: m.os !== false, pin: m.pin !== false };
}

export const osAvailable = (status) => status?.osBiometric?.available === true;
export const osLabel = (status) => {
  const label = status?.osBiometric?.label;
  return typeof label === 'string' && label !== '' ? label : 'the system check';
};

// The check boxes under "Offer these on the lock screen": { key, label, checked, disabled }.
export function methodBoxes(settings, status) {
  const m = methodsOf(settings);
  const os = osAvailable(status);
  return [
    { key: 'face', label: 'Face', checked: m.face, disabled: false },
    {
      key: 'os',
      label: os ? osLabel(status) : `${osLabel(status)} (not available)`,
      checked: m.os && os,
      disabled: !os,
    },
    { key: 'pin', label: 'PIN', checked: m.pin, disabled: false },
    { key: 'recovery', label: 'Recovery key (always)', checked: true, disabled: true },
  ];
}

// The ways in that work every day on this computer with these methods.
function everydayWays(methods, status) {
  return (
    (methods.face && status?.faceEnrolled === true) || (methods.os && osAvailable(status)) || methods.pin
  );
}

// Switching one method on or off: { methods } to save, or { refused } with the text to show
// (the box then goes back to how it was).
export function changeMethod(settings, status, key, on) {
  const before = methodsOf(settings);
  const methods = { ...before, [key]: Boolean(on) };
  if (key === 'face' && on && status?.faceEnrolled !== true) return { refused: FACE_FIRST };
  if (!on && !everydayWays(methods, status)) {
    const name = { face: 'Face', os: osLabel(status), pin: 'PIN' }[key];
    return { refused: `Keep ${name} on — it is the only everyday way in that works on this laptop.` };
  }
  return { methods };
}

// What the core's answer to a save took back that the page had asked for: the face method or
// walk-away switched off while no face is enrolled. The page then says how to get them.
export function faceTakenBack(asked, answer, status) {
  if (status?.faceEnrolled === true) return false;
  const askedFace = methodsOf(asked).face && !methodsOf(answer).face;
  const askedWalk = asked?.walkAway === true && answer?.walkAway !== true;
  return askedFace || askedWalk;
}

export const WALK_AWAY_NEEDS_FACE = 'Needs your face: set it up under Face below, then turn this on.';

export const lockAtLoginHelp = (settings) =>
  settings?.startAtLogin === false
    ? 'Shows the cover when you open Kelvaris. It can’t lock at sign-in while “Start at login” (under Apps) is off.'
    : 'Shows the cover when you sign in and Kelvaris starts with your computer.';

// "Made {} · last used {}" from the answer of recovery_status, or the fallback when it failed.
export function recoveryLine(answer, formatDate) {
  const base = 'Your way back in if you forget your PIN or your camera breaks.';
  if (!answer || typeof answer !== 'object' || typeof answer.createdAt !== 'number')
    return `${base} Status unavailable`;
  const used =
    typeof answer.lastUsedAt === 'number' ? `last used ${formatDate(answer.lastUsedAt)}` : 'never used';
  return `${base} Made ${formatDate(answer.createdAt)} · ${used}.`;
}

// A recovery key shown in groups: 16 or more letters and digits without dashes are cut into
// fours; otherwise the key is split at its dashes.
export function keyGroups(key) {
  const text = String(key ?? '').trim();
  if (/^[A-Za-z0-9]{16,}$/.test(text)) return text.match(/.{1,4}/g);
  return text.split('-').filter((g) => g !== '');
}

// The section bar: anchors, titles and lines, in page order.
export const SECTIONS = Object.freeze([
  Object.freeze({
    id: 'protection',
    title: 'Protection',
    line: 'When Kelvaris covers your screen, and how you get back in.',
  }),
  Object.freeze({
    id: 'face',
    title: 'Face',
    line: 'How closely your face must match, and how Kelvaris tells you from a photo.',
  }),
  Object.freeze({
    id: 'apps',
    title: 'Apps',
    line: 'Locked apps, and how Kelvaris fits into your computer.',
  }),
  Object.freeze({ id: 'safe', title: 'Safe', line: 'The separate 5-level vault for files and passwords.' }),
  Object.freeze({ id: 'about', title: 'About', line: 'Version and updates.' }),
  Object.freeze({ id: 'careful', title: 'Careful', line: 'These can’t be undone. Each one asks first.' }),
]);

export const isSection = (id) => SECTIONS.some((s) => s.id === id);
export const sectionInfo = (id) => SECTIONS.find((s) => s.id === id);
