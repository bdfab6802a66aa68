// What the setup wizard's last step says about the items picked for locking: how many are locked,
// which are still being locked, which failed and why, and the notes that belong to none of them.
// Computed from the picked paths, the vault_list rows and the lines heard on "vault://error".
import { pathKey } from '../vault-paths.js';

const baseName = (path) =>
  String(path ?? '')
    .replace(/\/+$/, '')
    .split('/')
    .pop() ?? '';
const parentKey = (path) => pathKey(String(path ?? '').replace(/\/+$/, '')).replace(/\/[^/]*$/, '');

// The reason an error line gives for a picked path, or null when the line is not about it: the
// line begins with the path followed by ": ", or with the quoted file name followed by
// " was not locked: " or " was not added: ".
export function reasonFor(line, path) {
  const text = String(line ?? '');
  const prefixes = [
    `${path}: `,
    `“${baseName(path)}” was not locked: `,
    `“${baseName(path)}” was not added: `,
  ];
  const prefix = prefixes.find((p) => p.length > 2 && text.startsWith(p));
  return prefix ? text.slice(prefix.length) : null;
}

// The row of the list a picked path became: a folder keeps its path; a locked file gets a new
// name in the same folder and keeps its own name as the row's name.
export function rowFor(path, rows) {
  const key = pathKey(path);
  const list = Array.isArray(rows) ? rows : [];
  return (
    list.find((r) => pathKey(r?.path) === key) ??
    list.find(
      (r) =>
        r?.kind === 'file' &&
        parentKey(r.path) === parentKey(path) &&
        String(r.name ?? '').toLowerCase() === baseName(path).toLowerCase(),
    ) ??
    null
  );
}

// { lines, notes }: the progress lines of the done step ("{} is locked" / "{} items are locked",
// "Locking {}…" / "Locking {} items…", then one line per failure) and the heard lines that belong
// to no picked path.
export function lockingLines(paths, rows, errors) {
  const heard = Array.isArray(errors) ? errors : [];
  const owned = new Set();
  const locked = [];
  const locking = [];
  const failed = [];
  for (const path of Array.isArray(paths) ? paths : []) {
    const row = rowFor(path, rows);
    const name = row?.name || baseName(path);
    let reason = null;
    heard.forEach((line, i) => {
      const r = reasonFor(line, path);
      if (r === null) return;
      owned.add(i);
      reason ??= r;
    });
    if (reason === null && row && ['missing', 'error', 'partial'].includes(row.status)) {
      if (typeof row.error === 'string' && row.error !== '') reason = row.error;
      else
        reason =
          row.status === 'missing'
            ? 'Kelvaris can’t find it any more.'
            : 'Some files inside are not locked yet.';
    }
    if (reason !== null) failed.push(`${name} could not be locked: ${reason}`);
    else if (row && (row.status === 'locked' || row.status === 'open')) locked.push(name);
    else locking.push(name);
  }
  const lines = [];
  if (locked.length === 1) lines.push(`${locked[0]} is locked`);
  else if (locked.length > 1) lines.push(`${locked.length} items are locked`);
  if (locking.length === 1) lines.push(`Locking ${locking[0]}…`);
  else if (locking.length > 1) lines.push(`Locking ${locking.length} items…`);
  lines.push(...failed);
  return { lines, notes: heard.filter((_, i) => !owned.has(i)) };
}
