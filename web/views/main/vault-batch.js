// One request to lock new items, from the moment it is asked until it has settled: it counts the
// items that were not in the list before it and are no longer working, and the failures heard on
// "vault://error"; when they reach the number of paths handed over, or when nothing has changed
// for BATCH_SETTLE_MS (work that never reports back), it ends once with what it saw.

export const BATCH_SETTLE_MS = 120000;
// The bar never looks empty while something is being locked.
export const MIN_BAR_PERCENT = 4;

const defaultTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};

// The lines of a failure text, without empty ones.
export const errorLines = (text) =>
  String(text ?? '')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');

// The share (0 to 1) one progress report shows of its item: the files when there are several,
// else the bytes.
function itemShare(p) {
  if (!p) return 0;
  if (Number(p.total) > 1) return Math.min(1, Math.max(0, Number(p.done) / Number(p.total)));
  if (Number(p.bytesTotal) > 0) return Math.min(1, Math.max(0, Number(p.bytesDone) / Number(p.bytesTotal)));
  return 0;
}

// deps:
//   before: the ids in the list when the batch opened; expected: the number of paths asked for;
//   already: how many were dropped as already in the vault (both grow with `more`)
//   ended({ items, failures, already, timedOut }): called once, with the new items as last seen
//   timers: { setTimeout, clearTimeout } (the real clock unless given)
// Returns { more(count, already), list(items), error(text), progress(payload), fail(text), view(),
//   stop(), ended }.
export function createBatch({ before, expected = 0, already = 0, ended, timers = defaultTimers }) {
  const known = new Set(before);
  let wanted = expected;
  let dropped = already;
  let items = [];
  const failures = [];
  let latest = null; // the last progress report of a new item
  let timer = null;
  let done = false;

  const settled = () => items.filter((i) => i.status !== 'working').length;

  function finish(timedOut) {
    if (done) return;
    done = true;
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    ended({ items: [...items], failures: [...failures], already: dropped, timedOut });
  }

  // Every change starts the quiet time anew.
  function touch() {
    if (done) return;
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      finish(true);
    }, BATCH_SETTLE_MS);
  }

  function check() {
    if (done) return;
    if (settled() + failures.length >= wanted) finish(false);
    else touch();
  }

  touch();
  return {
    // More paths handed over in the same batch (count), and more found in the vault already.
    more(count, alsoDropped = 0) {
      if (done) return;
      wanted += count;
      dropped += alsoDropped;
      touch();
    },
    // A new listing: the items that were not there before the batch are its own.
    list(rows) {
      if (done) return;
      items = (Array.isArray(rows) ? rows : []).filter((r) => r && !known.has(r.id));
      if (latest && items.some((i) => i.id === latest.id && i.status !== 'working')) latest = null;
      check();
    },
    // A failure heard on "vault://error".
    error(text) {
      if (done) return;
      failures.push(...errorLines(text));
      check();
    },
    progress(payload) {
      if (done || !payload || typeof payload !== 'object' || known.has(payload.id)) return;
      latest = payload;
      touch();
    },
    // vault_add refused: the batch ends at once with its lines.
    fail(text) {
      if (done) return;
      failures.push(...errorLines(text));
      finish(false);
    },
    // The header: "Locking {} of {}…" and the bar's percent.
    view() {
      const count = settled() + failures.length;
      const total = Math.max(wanted, 1);
      const share = (Math.min(count, total) + (count < total ? itemShare(latest) : 0)) / total;
      return {
        text: `Locking ${Math.min(count + 1, total)} of ${total}…`,
        percent: Math.max(MIN_BAR_PERCENT, Math.min(100, Math.round(share * 100))),
      };
    },
    stop() {
      done = true;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    },
    get ended() {
      return done;
    },
  };
}
