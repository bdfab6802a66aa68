// What the Vault page, its rows, home's Vault tile and the shell's banner about unfinished locking
// say, computed from vault_list rows and the status without touching the page.
import { counted } from './texts.js';

// The error of vault_list while the list of locked items cannot be read; the text after it is
// what the page shows.
export const UNREADABLE_PREFIX = 'REGISTRY_UNREADABLE';

export const TEXTS = Object.freeze({
  unreadableTitle: 'Kelvaris can’t read its list of locked items',
  unreadableAdd:
    'Kelvaris can’t read its list of locked items, so nothing can be added to it yet. Use Find locked files first.',
  alreadyOne: 'That’s already in the vault',
  alreadyMany: 'Those are already in the vault',
  batchLine: 'Encrypting, then checking the copy before the original is removed.',
  emptyTitle: 'Drop a file, folder or photo here to lock it',
  emptyLine: 'It stays where it is, encrypted. Only you can open it — with your face, PIN or recovery key.',
  dropHere: 'Drop to lock',
  missing: 'Kelvaris can’t find it where it was. If you moved it, use Find locked files.',
  restored:
    'Kelvaris’s list of locked items was damaged, so its backup copy was used. Items you locked most recently may be missing from it — their files are still locked. Use Find locked files on their folder to list them again.',
  interrupted: 'Locking didn’t finish last time. ',
  pickFilesTitle: 'Choose files or photos to lock',
  pickFolderTitle: 'Choose a folder to lock',
  noMatch: 'Nothing matches',
});

// The detail of a failed vault_list: { unreadable, text }, the text without the prefix (and the
// colon and blank after it) when the list is unreadable.
export function listFailure(text) {
  const t = String(text ?? '');
  if (!t.startsWith(UNREADABLE_PREFIX)) return { unreadable: false, text: t };
  return { unreadable: true, text: t.slice(UNREADABLE_PREFIX.length).replace(/^:\s*/, '') };
}

const LABELS = {
  locked: 'Locked',
  open: 'Open',
  working: 'Working…',
  missing: 'Moved or deleted',
  error: 'Problem',
};

// The status label of a row; a partial item says why it is partial.
export function statusLabel(item) {
  if (item?.status === 'partial') {
    if (item.interrupted === 'lock') return 'Locking interrupted';
    if (item.interrupted === 'unlock') return 'Unlocking interrupted';
    return 'Not all locked';
  }
  return LABELS[item?.status] ?? 'Problem';
}

// The button that locks what a partial item has left plain, or null: an interrupted lock is
// finished, an interrupted unlock locked again, plain files left in it locked.
export function partialAction(item) {
  if (item?.status !== 'partial') return null;
  if (item.interrupted === 'lock') return 'Finish locking';
  if (item.interrupted === 'unlock') return 'Lock it again';
  return Number(item.plainCount) > 1 ? 'Lock them' : 'Lock it';
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const dayStart = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

// A moment as the rows write it, in local time: "Today, {time}", "Yesterday, {time}", else the
// day and short month ("5 Mar"), with the year when it is not this year ("5 Mar 2024").
export function dateText(ms, now, formatTime) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '';
  const at = new Date(ms);
  const today = new Date(now);
  const start = dayStart(today);
  const atStart = dayStart(at);
  if (atStart === start) return `Today, ${formatTime(ms)}`;
  if (atStart === dayStart(new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1)))
    return `Yesterday, ${formatTime(ms)}`;
  const day = `${at.getDate()} ${MONTHS[at.getMonth()]}`;
  return at.getFullYear() === today.getFullYear() ? day : `${day} ${at.getFullYear()}`;
}

// A size in bytes, as people read it ("512 bytes", "1.5 KB", "12 MB").
export function sizeText(bytes) {
  const n = typeof bytes === 'number' && Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n < 1000) return counted(n, 'byte', 'bytes');
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = n / 1000;
  let unit = 0;
  while (value >= 999.5 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const shown = value < 9.95 ? value.toFixed(1).replace(/\.0$/, '') : String(Math.round(value));
  return `${shown} ${units[unit]}`;
}

// The row's line under its name: "Folder · {} files · locked {}" or "{size} · locked {}".
export function subLine(item, now, formatTime) {
  const when = dateText(item?.addedAt, now, formatTime);
  const locked = when === '' ? '' : ` · locked ${when}`;
  if (item?.kind === 'folder') {
    const files = Number.isFinite(item.fileCount) ? item.fileCount : 0;
    return `Folder · ${counted(files, 'file', 'files')}${locked}`;
  }
  return `${sizeText(item?.size)}${locked}`;
}

// The filters over the list, in the order the page offers them.
export const FILTERS = Object.freeze([
  Object.freeze({ name: 'all', label: 'All' }),
  Object.freeze({ name: 'photos', label: 'Photos' }),
  Object.freeze({ name: 'folders', label: 'Folders' }),
  Object.freeze({ name: 'files', label: 'Files' }),
]);

// The shell's banner about locks an earlier run left unfinished, or null: the lead and one line
// per notice.
export function interruptedBanner(status) {
  const list = Array.isArray(status?.interruptedLocks)
    ? status.interruptedLocks.filter((t) => typeof t === 'string' && t !== '')
    : [];
  return list.length === 0 ? null : { lead: TEXTS.interrupted, lines: list };
}

// Home's Vault tile: { value, line } from the list (an array), an unreadable list ({ unreadable })
// or nothing known (null: the load failed).
export function vaultTile(list) {
  if (list && list.unreadable === true)
    return {
      value: 'Can’t read the list',
      line: 'Your locked files are safe — open the Vault to list them again',
    };
  if (!Array.isArray(list)) return { value: '—', line: '' };
  if (list.length === 0) return { value: 'Empty', line: 'Drop files here to lock them' };
  const value = `${list.length} locked`;
  const look = list.filter((i) => ['missing', 'error', 'partial'].includes(i?.status)).length;
  if (look > 0) return { value, line: `${counted(look, 'item needs', 'items need')} a look` };
  const open = list.filter((i) => i?.status === 'open').length;
  if (open > 0) return { value, line: `${open} open right now` };
  if (list.some((i) => i?.status === 'working')) return { value, line: 'Locking…' };
  return { value, line: 'Files, folders and photos' };
}

// How long the summary of a batch with trouble in it stays.
export const SUMMARY_ERR_MS = 9000;
// Failure reasons a summary names; the others are counted.
const REASONS_SHOWN = 2;

const quoted = (name) => `“${name}”`;
const sentence = (text) => (/[.!?…]$/.test(text) ? text : `${text}.`);

// The toast at the end of a batch ({ items, failures, already } of vault-batch.js): what was
// locked, what was in the vault already, what is not fully locked or still working, and up to
// two reasons for failures. { text, kind, duration }.
export function batchSummary({ items = [], failures = [], already = 0 }) {
  const named = (list, one, many) =>
    list.length === 1 ? `${quoted(list[0].name || 'It')} ${one}` : `${list.length} items ${many}`;
  const locked = items.filter((i) => i.status === 'locked' || i.status === 'open');
  const notFull = items.filter((i) => ['partial', 'error', 'missing'].includes(i.status));
  const working = items.filter((i) => i.status === 'working');
  const reasons = [
    ...failures,
    ...notFull.map((i) => (typeof i.error === 'string' ? i.error.trim() : '')).filter(Boolean),
  ];
  const parts = [];
  if (locked.length > 0) parts.push(`${named(locked, 'is locked', 'are locked')}.`);
  if (already > 0)
    parts.push(
      already === 1 ? '1 item was already in the vault.' : `${already} items were already in the vault.`,
    );
  if (notFull.length > 0) parts.push(`${named(notFull, 'is not fully locked', 'are not fully locked')}.`);
  if (working.length > 0) parts.push(`${named(working, 'is still being locked', 'are still being locked')}.`);
  parts.push(...reasons.slice(0, REASONS_SHOWN).map(sentence));
  if (reasons.length > REASONS_SHOWN) parts.push(`And ${reasons.length - REASONS_SHOWN} more.`);
  const trouble = reasons.length > 0 || notFull.length > 0 || locked.length === 0;
  return {
    text: parts.length > 0 ? parts.join(' ') : 'Nothing was locked.',
    kind: trouble ? 'err' : 'ok',
    duration: trouble ? SUMMARY_ERR_MS : undefined,
  };
}
