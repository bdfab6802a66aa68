// What the setup wizard says, computed from its state without touching the page, so that every
// text can be checked in node.

// The settings the wizard starts from; the steps change them and "Turn on protection" sends them.
export function startSettings() {
  return {
    faceThreshold: 0.72,
    requiredFrames: 4,
    liveness: 'standard',
    methods: { face: true, os: true, pin: true },
    lockOnWake: true,
    lockAtLogin: true,
    startAtLogin: true,
    apps: [],
    // Longer than the program's own default on purpose: a new user is still finding their way.
    idleMinutes: 10,
    intruderPhoto: true,
    walkAway: false,
    walkAwaySeconds: 10,
    contextMenu: false,
  };
}

// The OS check's name when it can be used here, else null.
export function osLabel(status) {
  const os = status?.osBiometric;
  return os && os.available === true && typeof os.label === 'string' && os.label !== '' ? os.label : null;
}

export const welcomeBackup = (label) =>
  label ? `Your face — with a PIN and ${label} as backup.` : 'Your face — with a PIN as backup.';

// The restore panel's lead: why it shows.
export function restoreLead({ existingVault, pinRestore }) {
  if (!existingVault)
    return 'Moving from another laptop, or reinstalling? Use the recovery key and file you saved at setup.';
  if (pinRestore) {
    return 'Kelvaris was set up on this computer before. Use your PIN or your recovery key to get your locked files back — starting over would leave them unreadable.';
  }
  return 'Kelvaris was set up on this computer before. Enter your recovery key to get your locked files back — starting over would leave them unreadable.';
}

// The restore panel's closing line, before its support contact.
export const restoreWarning = (pinRestore) =>
  pinRestore
    ? 'Without your PIN, your recovery key and the kit file, nobody can open the locked files — not even Kelvaris.'
    : 'Without your recovery key and the kit file, nobody can open the locked files — not even Kelvaris.';

export const kitNote = (recoveryHere) =>
  recoveryHere
    ? 'No file chosen — on this computer the key alone is enough.'
    : 'No file chosen — pick the “Kelvaris recovery kit.txt” you saved at setup.';

// The last part of a path, for showing the chosen kit.
export const fileName = (path) =>
  String(path ?? '')
    .split('/')
    .filter(Boolean)
    .pop() ?? '';

// The recovery key in groups: a text of 16 or more letters and digits without dashes is cut into
// groups of four; anything else is split at its dashes.
export function keyGroups(key) {
  const text = String(key ?? '').trim();
  if (text === '') return [];
  if (/^[A-Za-z0-9]{16,}$/.test(text)) return text.match(/.{1,4}/g);
  return text.split('-').filter((g) => g !== '');
}

const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

const two = (n) => String(n).padStart(2, '0');

// "5 March 2026, 09:07 UTC" for epoch milliseconds; empty for anything that is not a time.
export function utcDateText(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getUTCDate()} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()}, ${two(d.getUTCHours())}:${two(d.getUTCMinutes())} UTC`;
}

// The warning about a key shown by an earlier, unfinished setup: only for a new vault, and only
// when the core remembers when that key was shown.
export function earlierKeyWarning(status, restored) {
  const at = status?.earlierSetupKeyAt;
  if (restored !== null || typeof at !== 'number' || utcDateText(at) === '') return null;
  return earlierKeyText(at);
}

const earlierKeyText = (ms) =>
  `This is a new recovery key. Kelvaris was closed before your earlier setup finished, so the key it showed you then — and any kit saved with it (dated ${utcDateText(ms)}) — won’t work. Save this one instead.`;

// The recovery step's title and lead, by how the vault came to be.
export function recoveryTexts(restored) {
  if (restored === 'pin') {
    return {
      title: 'Save your new recovery key',
      lead: 'A new key for your restored vault: from now on this is the one that gets you back in. A kit file you saved before still opens your files with its own key.',
    };
  }
  if (restored === 'kit') {
    return {
      title: 'Save your recovery key',
      lead: 'Your locked files were restored with this key. It stays the same — save the file again if you need a fresh copy.',
    };
  }
  return {
    title: 'Save your recovery key',
    lead: 'Forget your PIN, or move to a new laptop? This key gets you back in. Nobody else has a copy — not even Kelvaris.',
  };
}

// What the lock at sign-in asks for: the face when one was added, else the PIN (with the OS check
// when it is on and can be used).
export function askedFor({ faceAdded, methods, label }) {
  if (faceAdded && methods.face) return 'your face';
  if (methods.os && label) return `your PIN or ${label}`;
  return 'your PIN';
}

// The sign-in switch's title and line: it can lock at sign-in only while Kelvaris starts at sign-in.
export function signInSwitch({ startAtLogin, asked }) {
  return startAtLogin
    ? { title: 'Lock right after I sign in', line: `Kelvaris asks for ${asked} when the laptop starts.` }
    : {
        title: 'Lock when I open Kelvaris',
        line: 'It can’t lock at sign-in while Kelvaris doesn’t start with your laptop (the switch below).',
      };
}

// The done step's lines about what is on.
export function doneLines({ settings, faceAdded, label }) {
  const lines = [];
  if (settings.lockOnWake) lines.push('Your laptop locks when you open the lid or wake it');
  const pin = settings.methods.os && label ? `your PIN or ${label}` : 'your PIN';
  if (faceAdded && settings.methods.face) lines.push(`Unlock with your face — ${pin} as backup`);
  else lines.push(`Unlock with ${pin} — add your face any time in Settings`);
  return lines;
}

// The done step after a restore: where the locked files are, and what a search found.
export const FIND_LEAD =
  'Your locked files: copy them over from the old laptop if they aren’t here yet, then show Kelvaris where they are.';
export const FIND_BUTTON = 'Find my locked files…';

// What a search of a folder found ({ added } of vault_scan): { line, toast, kind }.
export function foundTexts(added) {
  const n = typeof added === 'number' && Number.isFinite(added) && added > 0 ? Math.floor(added) : 0;
  if (n === 0)
    return {
      line: 'No locked files there. Choose the folder you copied them into (Vault › Find locked files works too).',
      toast: 'No locked files there',
      kind: 'info',
    };
  const items = n === 1 ? '1 locked item' : `${n} locked items`;
  return {
    line: `Found ${items} — ${n === 1 ? 'it’s' : 'they’re'} in the Vault. Search another folder if some are missing.`,
    toast: `Found ${items}`,
    kind: 'ok',
  };
}
