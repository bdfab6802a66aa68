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

// The page's notices and the texts of opening, unlocking, locking opened items again, kept
// copies and Find locked files.
export const VAULT_TEXTS = Object.freeze({
  findLocked: 'Find locked files',
  findTitle: 'Choose a folder to search for locked files',
  searching: 'Searching…',
  open: 'Open',
  unlock: 'Unlock for good',
  unlockConfirm: 'Unlock',
  lockAgain: 'Lock again',
  lockOpenedLine: 'Save your edits back into the vault and wipe every opened copy now',
  allLockedAgain: 'Opened items are locked again',
  show: 'Show',
  wipe: 'Wipe…',
  wipeTitle: 'Wipe the kept files?',
  wipeText:
    'Every file Kelvaris kept unencrypted on this laptop is deleted for good. Show them first if you need anything from them.',
  wipeConfirm: 'Wipe',
  wiped: 'Kept files wiped',
  gotIt: 'Got it',
  undo: 'Undo',
});

// How long an opening toast stays, and a summary with copies kept or still open.
export const OPENING_MS = 2200;
export const SYNCED_ERR_MS = 9000;

const count = (n) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0);
const edits = (n) => counted(n, 'edit', 'edits');
const copies = (n) => counted(n, 'copy', 'copies');
const keptClause = (n) =>
  `${copies(n)} could not be saved back and ${n === 1 ? 'was' : 'were'} kept unencrypted (see the notice).`;

export const lockOpenedLabel = (open) => `Lock opened (${open})`;
export const openingText = (name) => `Opening ${quoted(name)}…`;

// The toast of a "vault://synced" report: after opening (`on` "open"), unlocking (`on` "unlock")
// or locking opened items again (no `on`). { text, kind, duration, kept }: `kept` tells the page
// to read the count of kept files again.
export function syncedSummary(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const saved = count(p.saved);
  const kept = count(p.kept);
  const leftOpen = count(p.leftOpen);
  const name = typeof p.name === 'string' && p.name !== '' ? p.name : 'It';
  let text;
  if (p.on === 'open') {
    text =
      kept > 0
        ? `Opened ${quoted(name)} as it is in the vault. ${copies(kept)} saved after it locked again ${
            kept === 1 ? 'was' : 'were'
          } kept unencrypted (see the notice).`
        : `Opened ${quoted(name)}`;
  } else if (p.on === 'unlock') {
    if (kept > 0)
      text = `Unlocking ${quoted(name)}: ${saved > 0 ? `${edits(saved)} saved into it; ` : ''}${keptClause(kept)}`;
    else text = `Unlocking ${quoted(name)}: ${edits(saved)} from its opened copy saved into it`;
  } else {
    const parts = [];
    if (leftOpen > 0) {
      parts.push(
        leftOpen === 1
          ? '1 opened copy is still open in another app, so it is not locked yet and still unencrypted. Close it there, then click Lock opened again.'
          : `${leftOpen} opened copies are still open in another app, so they are not locked yet and still unencrypted. Close them there, then click Lock opened again.`,
      );
      if (saved > 0) parts.push(`${edits(saved)} saved back so far.`);
    } else if (kept > 0) {
      parts.push(`Opened items are locked again. ${edits(saved)} saved back; ${keptClause(kept)}`);
    } else if (saved > 0) {
      parts.push(`Opened items are locked again: ${edits(saved)} saved back into the vault`);
    } else parts.push(VAULT_TEXTS.allLockedAgain);
    const added = count(p.added);
    const removed = count(p.removed);
    if (added > 0)
      parts.push(
        added === 1
          ? '1 new file saved next to an opened file is locked too'
          : `${added} new files saved next to an opened file are locked too`,
      );
    if (removed > 0)
      parts.push(
        removed === 1
          ? '1 file deleted in an opened folder is gone from it in the vault too'
          : `${removed} files deleted in an opened folder are gone from it in the vault too`,
      );
    text = parts.length === 1 ? parts[0] : parts.map(sentence).join(' ');
  }
  const trouble = kept > 0 || leftOpen > 0;
  return {
    text,
    kind: trouble ? 'err' : 'ok',
    duration: trouble ? SYNCED_ERR_MS : undefined,
    kept: kept > 0,
  };
}

// Whether a vault_relock_session answer counted nothing: the page then says so itself.
export const relockCountedNothing = (report) =>
  ['saved', 'kept', 'removed', 'added', 'leftOpen'].every((k) => count(report?.[k]) === 0);

// The notice about kept copies, or null without any.
export function keptNotice(status) {
  const n = count(status?.keptCopies);
  if (n === 0) return null;
  return n === 1
    ? '1 file is kept unencrypted on this laptop: an edit Kelvaris could not save back into the vault, or a file from a copy that was open when it last stopped unexpectedly. Show it to keep what you need, then Wipe.'
    : `${n} files are kept unencrypted on this laptop: edits Kelvaris could not save back into the vault, or files from copies that were open when it last stopped unexpectedly. Show them to keep what you need, then Wipe.`;
}

const kindWord = (item) => (item?.kind === 'folder' ? 'folder' : item?.isImage ? 'photo' : 'file');

// The confirmation of Unlock for good: { title, text }.
export function unlockConfirmTexts(item) {
  const name = item?.name || 'it';
  const open = item?.status === 'open' ? ' Edits saved in its open copy go into it first.' : '';
  return {
    title: `Unlock ${quoted(name)}?`,
    text: `It becomes a normal ${kindWord(item)} again, right where it is, and Kelvaris stops protecting it. Anyone using this laptop can open it.${open}`,
  };
}

// The toast after vault_unlock ({ ok, error, kept, saved }; a missing count reads as 0):
// { text, kind, ok }.
export function unlockedText(item, answer) {
  const name = quoted(item?.name || 'It');
  if (answer?.ok !== true) {
    const why = typeof answer?.error === 'string' && answer.error !== '' ? answer.error : null;
    return { text: why ?? `${name} was not unlocked.`, kind: 'err', ok: false };
  }
  const saved = count(answer.saved);
  return {
    text:
      saved > 0 ? `${name} is unlocked, with ${edits(saved)} from its opened copy` : `${name} is unlocked`,
    kind: 'ok',
    ok: true,
  };
}

// The plain path an unlocked item is back at: a folder stays where it is; a file's locked copy
// gives way to its own name in the same folder.
export function plainPath(item) {
  const path = String(item?.path ?? '');
  if (item?.kind === 'folder' || !item?.name) return path;
  const at = path.lastIndexOf('/');
  return at < 0 ? item.name : `${path.slice(0, at + 1)}${item.name}`;
}

// The toast after the batch's Undo: every item unlocked again, or the failures.
export function undoneText(names, failures) {
  if (failures.length > 0) return { text: failures.map(sentence).join(' '), kind: 'err' };
  return {
    text:
      names.length === 1 ? `${quoted(names[0])} is unlocked again` : `${names.length} items unlocked again`,
    kind: 'ok',
  };
}

// The toast after Find locked files ({ added, otherVault }): { text, kind }.
export function scanText(answer) {
  const added = count(answer?.added);
  const other = count(answer?.otherVault);
  const found =
    added === 0 ? 'No locked items found there' : `Found ${counted(added, 'locked item', 'locked items')}`;
  if (other === 0) return { text: found, kind: added > 0 ? 'ok' : 'info' };
  const note =
    other === 1
      ? '1 more locked file belongs to another vault or can’t be read with this one’s key, so it is not listed.'
      : `${other} more locked files belong to another vault or can’t be read with this one’s key, so they are not listed.`;
  return { text: `${found}. ${note}`, kind: added > 0 ? 'ok' : 'info' };
}
