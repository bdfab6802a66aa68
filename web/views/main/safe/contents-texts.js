// What the open Safe says: its files and logins tabs, the login editor, the generator and the
// notices, and the small rules behind those words (counts, the notes counter, what the editor
// sends). Home's Safe tile and the settings page's Safe section read the Safe's state here too.

export const SEARCH_DELAY_MS = 90;
export const PAGE_SIZE = 150;
export const CODE_TICK_MS = 1000;
export const NOTES_LIMIT = 20000;
export const NOTES_COUNTER_FROM = 18000;
export const GENERATOR_DEFAULT_LENGTH = 20;
export const GENERATOR_MIN = 8;
export const GENERATOR_MAX = 128;

export const CONTENTS_TEXTS = Object.freeze({
  filesTab: 'Files',
  loginsTab: 'Logins',
  searchFiles: 'Search files',
  searchLogins: 'Search logins',
  nothingMatches: 'Nothing matches',
  tryAnother: 'Try another word.',
  empty: 'The Safe is empty',
  noLogins: 'No logins yet',
  rename: 'Rename',
  renameTitle: 'Rename',
  renameField: 'New name',
  delete: 'Delete',
  deleteText: 'It is removed from the Safe for good. There is no copy anywhere else.',
  cancel: 'Cancel',
  save: 'Save',
  addLogin: 'Add login',
  editLogin: 'Edit login',
  holdToShow: 'Hold to show',
  copyUser: 'Copy user name',
  copyPassword: 'Copy password',
  copyCode: 'Copy code',
  clipboardNote: 'Copied passwords leave the clipboard after 20 seconds.',
  fieldName: 'Name',
  fieldUrl: 'Website',
  fieldUser: 'User name',
  fieldPassword: 'Password',
  keepPassword: 'Leave empty to keep the saved password',
  makePassword: 'Make a strong random password',
  fieldNotes: 'Notes (encrypted too)',
  fieldTotp: '2FA secret or otpauth:// link (optional)',
  totpSaved: 'Saved — type a new one to replace, “-” to remove',
  totpUnusable: 'Type a new one to replace it, “-” to remove it',
  deleteLogin: 'Delete login',
  loginDeleted: 'Login deleted',
  generator: 'Password generator',
  length: 'Length',
  symbols: 'Symbols',
  generate: 'Generate',
  generated: 'Generated password',
  gotIt: 'Got it',
});

// The toast of each copied field.
export const COPY_TOASTS = Object.freeze({
  username: 'User name copied — clears in 20 s',
  password: 'Copied — clears in 20 s',
  totp: '2FA code copied — clears in 20 s',
});

// The names a row's controls are heard by: the visible words and the login or item they act on.
export const rowNames = Object.freeze({
  copyUser: (title) => `Copy user name of ${title}`,
  copyPassword: (title) => `Copy password of ${title}`,
  copyCode: (title) => `Copy 2FA code of ${title}`,
  reveal: (title) => `Hold to show the password of ${title}`,
  edit: (title) => `Edit ${title}`,
  code: (title) => `2FA code of ${title}`,
  rename: (name) => `Rename ${name}`,
  delete: (name) => `Delete ${name}`,
});

export const plural = (n, one, many) => (n === 1 ? one : many);

// Digits with a comma before every group of three, as the core writes its limits.
export function groupThousands(n) {
  return String(Math.trunc(Number(n) || 0)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// Length in characters (Unicode scalar values), as the core counts a login's fields.
export const charCount = (text) => [...String(text ?? '')].length;

// The notes counter: null below 18,000 characters, then "{} / 20,000 characters", with
// ": {} too many" beyond the limit.
export function notesCounter(text) {
  const n = charCount(text);
  if (n < NOTES_COUNTER_FROM) return null;
  const base = `${groupThousands(n)} / ${groupThousands(NOTES_LIMIT)} characters`;
  return n > NOTES_LIMIT ? `${base}: ${groupThousands(n - NOTES_LIMIT)} too many` : base;
}

// The `login` argument of safe_login_save from the editor's fields. Editing, an empty password
// keeps the saved one (null); the 2FA field: empty keeps the saved key (null), "-" removes it
// (""), anything else is the new key as typed (the core trims it).
export function loginInput(fields, editingId = null) {
  const editing = typeof editingId === 'string' && editingId !== '';
  const totp = String(fields.totpSecret ?? '');
  let totpSecret = null;
  if (totp.trim() === '-') totpSecret = '';
  else if (totp.trim() !== '') totpSecret = totp;
  const password = String(fields.password ?? '');
  return {
    id: editing ? editingId : null,
    title: String(fields.title ?? ''),
    url: String(fields.url ?? ''),
    username: String(fields.username ?? ''),
    password: editing && password === '' ? null : password,
    notes: String(fields.notes ?? ''),
    totpSecret,
  };
}

// What the 2FA field says under it for a saved login (LoginView): null for none.
export function totpHelp(view) {
  if (view?.unusableTotp) return CONTENTS_TEXTS.totpUnusable;
  if (view?.hasTotp === true) return CONTENTS_TEXTS.totpSaved;
  return null;
}

// "Show {} more": how many the next press adds, at most a page.
export const showMoreText = (remaining) => `Show ${Math.min(PAGE_SIZE, remaining)} more`;

// A file's size in the units people read.
export function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n < 1024) return `${n} ${plural(n, 'byte', 'bytes')}`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

// The line under an item's name, and its warnings: [line, ...extras].
export function itemLines(item) {
  const files = Array.isArray(item.files) ? item.files.length : 0;
  const line =
    item.kind === 'folder'
      ? `Folder · ${files} ${plural(files, 'file', 'files')} · ${sizeText(item.size)}`
      : sizeText(item.size);
  const extra = [];
  if (item.moving === true) extra.push('Moving in…');
  const damaged = Number(item.damaged) || 0;
  if (damaged > 0) extra.push(`${damaged} damaged ${plural(damaged, 'file', 'files')}`);
  if (item.left && typeof item.left === 'object') {
    const n = Number(item.left.files) || 0;
    extra.push(`${n} ${plural(n, 'file was', 'files were')} left outside, in ${item.left.from}`);
  }
  if (item.recovered === true) extra.push('Recovered');
  return [line, ...extra];
}

// A move the Safe recorded as interrupted: { name, left, from }.
export function interruptedText(record) {
  const n = Number(record?.left) || 0;
  return `Moving “${record?.name ?? ''}” into the Safe was interrupted: ${n} ${plural(n, 'file is', 'files are')} still in ${record?.from ?? ''}.`;
}

// The banner of a move cut short when the Safe locked (cutShort of safe_status).
export function cutShortText(summary) {
  const left = Number(summary?.left) || 0;
  const places = Array.isArray(summary?.leftIn) ? summary.leftIn.filter((p) => typeof p === 'string') : [];
  const moved = Number(summary?.moved) || 0;
  let text = `The Safe locked while files were moving in: ${moved} ${plural(moved, 'file was', 'files were')} moved`;
  if (left > 0) text += `, ${left} ${plural(left, 'is', 'are')} still outside, not encrypted`;
  text += '.';
  if (places.length > 0) text += ` Look in ${places.join(', ')}.`;
  return text;
}

// The banner of a set-up that was dropped before it finished (dropped of safe_status). Its
// authenticator entry opens nothing; new set-ups never reuse a dropped entry's name.
export function droppedText(dropped) {
  const entry = typeof dropped?.entry === 'string' ? dropped.entry : '';
  const named = entry !== '' ? ` (“${entry}”)` : '';
  if (dropped?.reset === true)
    return `Setting the Safe’s levels again after a recovery didn’t finish, so the Safe still opens with its old levels. The new authenticator entry${named} opens nothing: you can delete it.`;
  return `Setting up the Safe didn’t finish. The authenticator entry it showed${named} opens nothing: you can delete it.`;
}

// The Safe's state in a word, for home's tile and the settings page's section, from a
// safe_status answer (null when it could not be read): "open", "locked", "none" or "unavailable".
export function safeState(status) {
  if (!status || typeof status !== 'object') return 'unavailable';
  if (status.open === true) return 'open';
  if (status.exists === true) return status.otherComputer === true ? 'unavailable' : 'locked';
  if (status.leftover === true) return 'unavailable';
  return 'none';
}

// Home's Safe tile: { value, line }.
export function safeTile(status) {
  const state = safeState(status);
  const value = { open: 'Open', locked: 'Locked', none: 'Not set up', unavailable: '—' }[state];
  const line = status?.exists === true ? 'Five locks, every time' : 'For what matters most';
  return { value, line };
}
