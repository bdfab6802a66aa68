// The Vault page's logic: when a batch of new items ends, the list's reloads, which paths are in
// the vault already, the filters and search, the previews' queue, what rows and home's tile say,
// and the page's answers to the dialogs, drops and vault events.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { BATCH_SETTLE_MS, createBatch } from '../views/main/vault-batch.js';
import { centreSquare, thumbnailType } from '../views/main/vault-crop.js';
import { visibleItems } from '../views/main/vault-filter.js';
import { createListLoader } from '../views/main/vault-loader.js';
import { createVaultPage } from '../views/main/vault-page.js';
import { pathKey, splitNewPaths } from '../views/main/vault-paths.js';
import {
  batchSummary,
  dateText,
  interruptedBanner,
  keptNotice,
  listFailure,
  partialAction,
  sizeText,
  statusLabel,
  subLine,
  syncedSummary,
  unlockConfirmTexts,
  vaultTile,
} from '../views/main/vault-texts.js';
import { createThumbnailCache, createThumbnailQueue } from '../views/main/vault-thumbs.js';

const tick = () => new Promise((resolve) => setImmediate(resolve));
const settle = async () => {
  for (let i = 0; i < 10; i += 1) await tick();
};

// A clock whose timers run only when the test moves it on.
function fakeTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    setTimeout: (fn, ms) => {
      pending.set(next, { fn, at: now + ms });
      return next++;
    },
    clearTimeout: (id) => pending.delete(id),
    advance(ms) {
      now += ms;
      for (const [id, t] of [...pending]) {
        if (t.at <= now && pending.delete(id)) t.fn();
      }
    },
    get count() {
      return pending.size;
    },
  };
}

const item = (id, status = 'locked', more = {}) => ({
  id,
  name: `${id}.txt`,
  path: `/home/u/${id}.txt`,
  kind: 'file',
  status,
  isImage: false,
  size: 10,
  fileCount: 1,
  addedAt: 0,
  error: null,
  plainCount: 0,
  interrupted: null,
  ...more,
});

describe('a batch of new items', () => {
  function batch(expected, { before = ['old'], already = 0 } = {}) {
    const timers = fakeTimers();
    const ends = [];
    const b = createBatch({ before, expected, already, timers, ended: (r) => ends.push(r) });
    return { b, timers, ends };
  }

  it('ends when the new items no longer working and the failures reach the count, once', () => {
    const cases = [
      ['all locked', [item('old'), item('a'), item('b')], [], false],
      ['one still working', [item('old'), item('a'), item('b', 'working')], [], true],
      ['one locked, one failure', [item('old'), item('a')], ['“b” was not locked: no such file'], false],
      ['items that were there before do not count', [item('old', 'locked'), item('a')], [], true],
      ['a partial or missing item has settled too', [item('a', 'partial'), item('b', 'missing')], [], false],
    ];
    for (const [name, rows, errors, running] of cases) {
      const { b, ends } = batch(2);
      for (const e of errors) b.error(e);
      b.list(rows);
      assert.equal(ends.length, running ? 0 : 1, name);
      b.list(rows);
      b.error('late');
      assert.ok(ends.length <= 1, `${name}: ends once`);
    }
  });

  it('ends by itself 120 s after the last change, with what the list last showed', () => {
    const { b, timers, ends } = batch(2);
    timers.advance(BATCH_SETTLE_MS - 1);
    b.list([item('a', 'working'), item('b', 'working')]);
    timers.advance(BATCH_SETTLE_MS - 1);
    b.progress({ id: 'a', done: 0, total: 1, bytesDone: 5, bytesTotal: 10 });
    timers.advance(BATCH_SETTLE_MS - 1);
    assert.equal(ends.length, 0, 'every change starts the quiet time anew');
    b.list([item('a'), item('b', 'working')]);
    timers.advance(BATCH_SETTLE_MS);
    assert.equal(ends.length, 1);
    assert.equal(ends[0].timedOut, true);
    assert.deepEqual(
      ends[0].items.map((i) => `${i.id} ${i.status}`),
      ['a locked', 'b working'],
    );
    assert.equal(timers.count, 0);
  });

  it('ends at once with the lines of a refused request', () => {
    const { b, timers, ends } = batch(3, { already: 1 });
    b.fail('“a” was not locked: no such file\n\n“b” was not locked: it is a device\n');
    assert.deepEqual(ends, [
      {
        items: [],
        failures: ['“a” was not locked: no such file', '“b” was not locked: it is a device'],
        already: 1,
        timedOut: false,
      },
    ]);
    assert.equal(timers.count, 0);
  });

  it('takes more paths while it runs', () => {
    const { b, ends } = batch(1);
    b.more(2, 1);
    b.list([item('a'), item('b')]);
    assert.equal(ends.length, 0);
    b.list([item('a'), item('b'), item('c')]);
    assert.equal(ends[0].already, 1);
  });

  it('says which item it is at, and fills the bar by files or bytes, never below 4 %', () => {
    const { b } = batch(4);
    assert.deepEqual(b.view(), { text: 'Locking 1 of 4…', percent: 4 });
    b.list([item('a'), item('f', 'working', { kind: 'folder' })]);
    b.progress({ id: 'f', done: 5, total: 10, current: 'x.jpg', bytesDone: 0, bytesTotal: 0 });
    assert.deepEqual(b.view(), { text: 'Locking 2 of 4…', percent: 38 }); // (1 + 0.5) / 4
    b.progress({ id: 'old', done: 9, total: 10 }); // not this batch's
    assert.equal(b.view().percent, 38);
    b.list([item('a'), item('f'), item('g', 'working')]);
    b.progress({ id: 'g', done: 0, total: 1, bytesDone: 250, bytesTotal: 1000 });
    assert.deepEqual(b.view(), { text: 'Locking 3 of 4…', percent: 56 }); // (2 + 0.25) / 4
  });
});

describe('the summary of a batch', () => {
  it('says what was locked, in the vault already, not fully locked, and up to two reasons', () => {
    const cases = [
      ['one locked', { items: [item('a')] }, { text: '“a.txt” is locked.', kind: 'ok', duration: undefined }],
      [
        'two locked, one in the vault already',
        { items: [item('a'), item('b', 'open')], already: 1 },
        { text: '2 items are locked. 1 item was already in the vault.', kind: 'ok', duration: undefined },
      ],
      [
        'a partial folder with its reason',
        {
          items: [item('a'), item('f', 'error', { name: 'Photos', error: 'Some files were not locked' })],
        },
        {
          text: '“a.txt” is locked. “Photos” is not fully locked. Some files were not locked.',
          kind: 'err',
          duration: 9000,
        },
      ],
      [
        'four failures: two reasons and the rest counted',
        { items: [], failures: ['one', 'two.', 'three', 'four'] },
        { text: 'one. two. And 2 more.', kind: 'err', duration: 9000 },
      ],
      [
        'still working when it timed out',
        { items: [item('a', 'working'), item('b', 'working')] },
        { text: '2 items are still being locked.', kind: 'err', duration: 9000 },
      ],
    ];
    for (const [name, result, want] of cases) assert.deepEqual(batchSummary(result), want, name);
  });
});

describe('the list reloads', () => {
  function loader(answers) {
    const reads = [];
    const results = [];
    let release = [];
    const l = createListLoader({
      fetch: () => {
        const answer = answers[reads.length] ?? [];
        reads.push(answer);
        return new Promise((resolve, reject) => {
          release.push(() => (answer instanceof Error ? reject(answer.message) : resolve(answer)));
        });
      },
      loaded: (r) => results.push(r),
    });
    const finish = async () => {
      const r = release;
      release = [];
      for (const fn of r) fn();
      await settle();
    };
    return { l, reads, results, finish };
  }

  it('asked twice during a read, reads exactly once more', async () => {
    const { l, reads, results, finish } = loader([[item('a')], [item('a'), item('b')]]);
    const first = l.reload();
    l.reload();
    l.reload();
    assert.equal(reads.length, 1, 'one read at a time');
    await finish();
    assert.equal(reads.length, 2);
    await finish();
    await first;
    assert.equal(reads.length, 2, 'and no more');
    assert.deepEqual(
      results.map((r) => r.items.length),
      [1, 2],
    );
    l.reload();
    assert.equal(reads.length, 3, 'a later ask reads again');
  });

  it('tells an unreadable list from another failure', async () => {
    const { l, results, finish } = loader([
      new Error("REGISTRY_UNREADABLE: Kelvaris's list of your locked items is damaged."),
      new Error('locked'),
    ]);
    l.reload();
    await finish();
    l.reload();
    await finish();
    assert.deepEqual(results, [
      { error: true, unreadable: true, text: "Kelvaris's list of your locked items is damaged." },
      { error: true, unreadable: false, text: 'locked' },
    ]);
    assert.deepEqual(listFailure('REGISTRY_UNREADABLE'), { unreadable: true, text: '' });
  });
});

describe('paths in the vault already', () => {
  it('compares paths lower-cased, with forward slashes and without a trailing slash', () => {
    const cases = [
      ['/home/u/Photos/', '/home/u/photos'],
      ['/home/u/A.JPG', '/home/u/a.jpg'],
      ['\\home\\u\\docs\\\\', '/home/u/docs'],
      ['/', '/'],
      ['', ''],
    ];
    for (const [path, key] of cases) assert.equal(pathKey(path), key, path);
  });

  it('keeps the new paths once each, as given, and counts the rest', () => {
    const items = [item('a', 'locked', { path: '/home/u/Photos' })];
    assert.deepEqual(splitNewPaths(['/home/u/photos/', '/home/u/New.txt', '/home/u/new.txt', '', 7], items), {
      fresh: ['/home/u/New.txt'],
      already: 2,
    });
  });
});

describe('filters and search', () => {
  const list = [
    item('a', 'locked', { name: 'Beach.JPG', isImage: true }),
    item('b', 'locked', { name: 'Taxes', kind: 'folder' }),
    item('c', 'locked', { name: 'notes.txt' }),
    item('d', 'locked', { name: 'beach-notes.md' }),
    item('e', 'locked', { name: 'cat.png', isImage: true }),
  ];
  it('lets through the kind chosen and names containing the search, in any case', () => {
    const cases = [
      [{ filter: 'all' }, ['a', 'b', 'c', 'd', 'e']],
      [{ filter: 'photos' }, ['a', 'e']],
      [{ filter: 'folders' }, ['b']],
      [{ filter: 'files' }, ['c', 'd']],
      [{ filter: 'all', search: '  BEACH ' }, ['a', 'd']],
      [{ filter: 'files', search: 'beach' }, ['d']],
      [{ filter: 'photos', search: 'dog' }, []],
    ];
    for (const [opts, want] of cases)
      assert.deepEqual(
        visibleItems(list, opts).map((i) => i.id),
        want,
        JSON.stringify(opts),
      );
  });
  it('hides nothing below five items, where the tools are not shown', () => {
    assert.equal(visibleItems(list.slice(0, 4), { filter: 'folders', search: 'x' }).length, 4);
  });
});

describe('what a row says', () => {
  const at = (ms) => `T${new Date(ms).getHours()}:${new Date(ms).getMinutes()}`;
  // Local times, so that the days are the user's days.
  const now = new Date(2026, 2, 15, 10, 30).getTime();

  it('writes dates as today, yesterday, the day and month, and the year when it is another', () => {
    const cases = [
      [new Date(2026, 2, 15, 0, 5), 'Today, T0:5'],
      [new Date(2026, 2, 14, 23, 59), 'Yesterday, T23:59'],
      [new Date(2026, 2, 13, 12, 0), '13 Mar'],
      [new Date(2025, 11, 31, 12, 0), '31 Dec 2025'],
    ];
    for (const [when, want] of cases) assert.equal(dateText(when.getTime(), now, at), want);
    const newYear = new Date(2026, 0, 1, 9, 0).getTime();
    assert.equal(dateText(new Date(2025, 11, 31, 22, 0).getTime(), newYear, at), 'Yesterday, T22:0');
    assert.equal(dateText(undefined, now, at), '');
  });

  it('says what a folder holds or how big a file is, and when it was locked', () => {
    const today = new Date(2026, 2, 15, 9, 7).getTime();
    const cases = [
      [{ kind: 'folder', fileCount: 12, addedAt: today }, 'Folder · 12 files · locked Today, T9:7'],
      [{ kind: 'folder', fileCount: 1, addedAt: today }, 'Folder · 1 file · locked Today, T9:7'],
      [{ kind: 'file', size: 2_500_000, addedAt: today }, '2.5 MB · locked Today, T9:7'],
      [{ kind: 'file', size: 1 }, '1 byte'],
    ];
    for (const [row, want] of cases) assert.equal(subLine(row, now, at), want);
    assert.deepEqual([0, 999, 1000, 15_400, 999_999, 3e9].map(sizeText), [
      '0 bytes',
      '999 bytes',
      '1 KB',
      '15 KB',
      '1 MB',
      '3 GB',
    ]);
  });

  it('labels each status and offers the action a partial item needs', () => {
    const cases = [
      [{ status: 'locked' }, 'Locked', null],
      [{ status: 'open' }, 'Open', null],
      [{ status: 'working' }, 'Working…', null],
      [{ status: 'missing' }, 'Moved or deleted', null],
      [{ status: 'error' }, 'Problem', null],
      [{ status: 'partial', interrupted: 'lock' }, 'Locking interrupted', 'Finish locking'],
      [{ status: 'partial', interrupted: 'unlock' }, 'Unlocking interrupted', 'Lock it again'],
      [{ status: 'partial', interrupted: null, plainCount: 1 }, 'Not all locked', 'Lock it'],
      [{ status: 'partial', interrupted: null, plainCount: 3 }, 'Not all locked', 'Lock them'],
    ];
    for (const [row, label, action] of cases) {
      assert.equal(statusLabel(row), label);
      assert.equal(partialAction(row), action);
    }
  });
});

describe("home's Vault tile and the banner about unfinished locking", () => {
  it('sums the list up', () => {
    const cases = [
      [null, '—', ''],
      [
        { unreadable: true },
        'Can’t read the list',
        'Your locked files are safe — open the Vault to list them again',
      ],
      [[], 'Empty', 'Drop files here to lock them'],
      [[item('a'), item('b', 'missing')], '2 locked', '1 item needs a look'],
      [[item('a', 'partial'), item('b', 'error')], '2 locked', '2 items need a look'],
      [[item('a', 'open'), item('b', 'working')], '2 locked', '1 open right now'],
      [[item('a'), item('b', 'working')], '2 locked', 'Locking…'],
      [[item('a')], '1 locked', 'Files, folders and photos'],
    ];
    for (const [list, value, line] of cases) assert.deepEqual(vaultTile(list), { value, line });
  });

  it('shows the notices one per line, and nothing without them', () => {
    assert.equal(interruptedBanner({ interruptedLocks: [] }), null);
    assert.equal(interruptedBanner({}), null);
    assert.deepEqual(interruptedBanner({ interruptedLocks: ['a', '', 'b'] }), {
      lead: 'Locking didn’t finish last time. ',
      lines: ['a', 'b'],
    });
  });
});

describe('previews', () => {
  it('asks for each picture that may have one once, one at a time, and keeps them', async () => {
    const cache = createThumbnailCache();
    const asked = [];
    const loaded = [];
    let release = null;
    const q = createThumbnailQueue({
      cache,
      fetch: (id) => {
        asked.push(id);
        return new Promise(
          (resolve) => (release = () => resolve(id === 'b' ? null : `data:image/png;${id}`)),
        );
      },
      shrink: async (address) => `small ${address}`,
      loaded: (id, address) => loaded.push([id, address]),
    });
    const pics = [
      item('a', 'locked', { isImage: true }),
      item('b', 'open', { isImage: true }),
      item('w', 'working', { isImage: true }),
      item('m', 'missing', { isImage: true }),
      item('t'),
    ];
    q.want(pics);
    q.want(pics);
    assert.deepEqual(asked, ['a']);
    release();
    await settle();
    assert.deepEqual(asked, ['a', 'b']);
    release();
    await settle();
    assert.deepEqual(loaded, [['a', 'small data:image/png;a']]);
    assert.deepEqual(
      [...cache],
      [
        ['a', 'small data:image/png;a'],
        ['b', null],
      ],
    );
    q.want(pics);
    assert.equal(asked.length, 2, 'each is asked once');
  });

  it('forgets what is still being asked for when stopped', async () => {
    const cache = createThumbnailCache();
    let release = null;
    const q = createThumbnailQueue({
      cache,
      fetch: () => new Promise((resolve) => (release = () => resolve('data:image/png;x'))),
      shrink: async (a) => a,
      loaded: () => assert.fail('nothing is drawn after the page went'),
    });
    q.want([item('a', 'locked', { isImage: true }), item('b', 'locked', { isImage: true })]);
    q.stop();
    release();
    await settle();
    assert.equal(cache.size, 0);
  });

  it('crops the centre square and keeps PNG for pictures that may be transparent', () => {
    assert.deepEqual(centreSquare(400, 300), { sx: 50, sy: 0, side: 300 });
    assert.deepEqual(centreSquare(300, 401), { sx: 0, sy: 50, side: 300 });
    const cases = [
      ['data:image/png;base64,x', 'image/png'],
      ['data:image/GIF;base64,x', 'image/png'],
      ['data:image/webp;base64,x', 'image/png'],
      ['data:image/avif;base64,x', 'image/png'],
      ['data:image/jpeg;base64,x', 'image/jpeg'],
      ['data:image/bmp;base64,x', 'image/jpeg'],
    ];
    for (const [address, type] of cases) assert.equal(thumbnailType(address), type, address);
  });
});

describe('what the page says about opened items and kept copies', () => {
  const SEE = 'kept unencrypted (see the notice).';
  it('sums up each "vault://synced" report', () => {
    const cases = [
      [{ on: 'open', name: 'a.txt', saved: 0, kept: 0 }, 'Opened “a.txt”'],
      [
        { on: 'open', name: 'a.txt', saved: 0, kept: 1 },
        `Opened “a.txt” as it is in the vault. 1 copy saved after it locked again was ${SEE}`,
      ],
      [
        { on: 'open', name: 'a.txt', saved: 0, kept: 3 },
        `Opened “a.txt” as it is in the vault. 3 copies saved after it locked again were ${SEE}`,
      ],
      [
        { on: 'unlock', name: 'D', saved: 1, kept: 0 },
        'Unlocking “D”: 1 edit from its opened copy saved into it',
      ],
      [
        { on: 'unlock', name: 'D', saved: 2, kept: 1 },
        `Unlocking “D”: 2 edits saved into it; 1 copy could not be saved back and was ${SEE}`,
      ],
      [
        { on: 'unlock', name: 'D', kept: 2 },
        `Unlocking “D”: 2 copies could not be saved back and were ${SEE}`,
      ],
      [
        { saved: 1, kept: 0, removed: 0, added: 0, leftOpen: 0 },
        'Opened items are locked again: 1 edit saved back into the vault',
      ],
      [{ saved: 0, kept: 0, removed: 0, added: 0, leftOpen: 0 }, 'Opened items are locked again'],
      [
        { saved: 0, kept: 2, removed: 0, added: 0, leftOpen: 0 },
        `Opened items are locked again. 0 edits saved back; 2 copies could not be saved back and were ${SEE}`,
      ],
      [
        { saved: 0, kept: 0, removed: 0, added: 0, leftOpen: 1 },
        '1 opened copy is still open in another app, so it is not locked yet and still unencrypted. Close it there, then click Lock opened again.',
      ],
      [
        { saved: 3, kept: 1, removed: 0, added: 0, leftOpen: 2 },
        '2 opened copies are still open in another app, so they are not locked yet and still unencrypted. Close them there, then click Lock opened again. 3 edits saved back so far.',
      ],
      [
        { saved: 2, kept: 0, removed: 1, added: 1, leftOpen: 0 },
        'Opened items are locked again: 2 edits saved back into the vault. 1 new file saved next to an opened file is locked too. 1 file deleted in an opened folder is gone from it in the vault too.',
      ],
      [
        { saved: 0, kept: 0, removed: 4, added: 2, leftOpen: 0 },
        'Opened items are locked again. 2 new files saved next to an opened file are locked too. 4 files deleted in an opened folder are gone from it in the vault too.',
      ],
    ];
    for (const [payload, text] of cases) {
      const said = syncedSummary(payload);
      assert.equal(said.text, text, JSON.stringify(payload));
      const trouble = Number(payload.kept) > 0 || Number(payload.leftOpen) > 0;
      assert.equal(said.kind, trouble ? 'err' : 'ok', text);
      assert.equal(said.duration, trouble ? 9000 : undefined, text);
      assert.equal(said.kept, Number(payload.kept) > 0, text);
    }
  });

  it('counts the kept files in the notice, and shows none without them', () => {
    assert.equal(keptNotice({ keptCopies: 0 }), null);
    assert.equal(keptNotice({}), null);
    assert.match(
      keptNotice({ keptCopies: 1 }),
      /^1 file is kept unencrypted on this laptop: .* Show it to keep/,
    );
    assert.equal(
      keptNotice({ keptCopies: 3 }),
      '3 files are kept unencrypted on this laptop: edits Kelvaris could not save back into the vault, or files from copies that were open when it last stopped unexpectedly. Show them to keep what you need, then Wipe.',
    );
  });

  it('asks before unlocking, naming what it becomes and what happens to edits of an open copy', () => {
    const photo = unlockConfirmTexts(item('p', 'open', { name: 'cat.jpg', isImage: true }));
    assert.equal(photo.title, 'Unlock “cat.jpg”?');
    assert.equal(
      photo.text,
      'It becomes a normal photo again, right where it is, and Kelvaris stops protecting it. Anyone using this laptop can open it. Edits saved in its open copy go into it first.',
    );
    assert.match(
      unlockConfirmTexts(item('f', 'locked', { kind: 'folder' })).text,
      /normal folder again.*open it\.$/,
    );
  });
});

describe('the Vault page', () => {
  function page({ list = [], answers = {}, confirm = true } = {}) {
    const calls = [];
    const toasts = [];
    const listeners = new Map();
    const picks = [];
    let rows = list;
    const table = {
      vault_list: () => rows,
      vault_add: () => null,
      vault_forget: () => null,
      vault_lock_new: () => null,
      vault_open: () => null,
      vault_unlock: () => ({ ok: true, error: null, kept: 0 }),
      vault_relock_session: () => ({ saved: 0, kept: 0, removed: 0, added: 0, leftOpen: 0 }),
      vault_scan: () => ({ added: 2, otherVault: 0 }),
      vault_kept_open: () => null,
      vault_kept_clear: () => null,
      vault_restored_dismiss: () => null,
      ...answers,
    };
    const confirms = [];
    let statusReads = 0;
    const timers = fakeTimers();
    const p = createVaultPage({
      invoke: async (name, args = {}) => {
        calls.push([name, args]);
        await tick();
        return table[name](args);
      },
      listen: (name, fn) => {
        listeners.set(name, fn);
        return () => listeners.delete(name);
      },
      toast: (text, opts = {}) => toasts.push({ text, ...opts }),
      pickPaths: async (opts) => {
        picks.push(opts);
        return ['/home/u/new.txt'];
      },
      confirm: async (opts) => {
        confirms.push(opts);
        return confirm;
      },
      refreshStatus: async () => {
        statusReads += 1;
      },
      timers,
    });
    const fire = async (name, payload) => {
      listeners.get(name)?.(payload);
      await settle();
    };
    return {
      p,
      calls,
      toasts,
      listeners,
      picks,
      timers,
      fire,
      confirms,
      get statusReads() {
        return statusReads;
      },
      setRows: (r) => (rows = r),
      named: (n) => calls.filter(([c]) => c === n).map(([, a]) => a),
    };
  }

  it('locks picked files, follows the batch through the list and sums it up', async () => {
    const h = page({ list: [item('old')] });
    await h.p.start();
    await h.p.pickFiles();
    assert.deepEqual(h.picks, [{ title: 'Choose files or photos to lock', folders: false, multiple: true }]);
    assert.deepEqual(h.named('vault_add'), [{ paths: ['/home/u/new.txt'] }]);
    assert.ok(h.p.state.batch, 'the batch shows');
    h.setRows([item('new', 'working'), item('old')]);
    await h.fire('vault://changed');
    assert.equal(h.p.state.batch.view().text, 'Locking 1 of 1…');
    h.setRows([item('new'), item('old')]);
    await h.fire('vault://changed');
    assert.equal(h.p.state.batch, null);
    assert.equal(h.toasts.length, 1);
    const { action, ...summary } = h.toasts[0];
    assert.deepEqual(summary, { text: '“new.txt” is locked.', kind: 'ok', duration: undefined });
    assert.equal(action.label, 'Undo');
    await h.p.pickFolder();
    assert.equal(h.picks[1].title, 'Choose a folder to lock');
    assert.equal(h.picks[1].folders, true);
  });

  it('locks dropped paths, and says so when they are all in the vault already', async () => {
    const h = page({ list: [item('a', 'locked', { path: '/home/u/Docs' })] });
    await h.p.start();
    await h.fire('shell://drop', { paths: ['/home/u/docs/'] });
    await h.fire('shell://drop', { paths: ['/home/u/DOCS', '/home/u/Docs'] });
    assert.deepEqual(h.toasts, [
      { text: 'That’s already in the vault' },
      { text: 'Those are already in the vault' },
    ]);
    assert.equal(h.named('vault_add').length, 0);
    await h.fire('shell://drop', { paths: ['/home/u/Docs', '/home/u/b.txt'] });
    assert.deepEqual(h.named('vault_add'), [{ paths: ['/home/u/b.txt'] }]);
  });

  it('adds nothing while the list cannot be read, and shows the reason', async () => {
    const h = page({
      answers: {
        vault_list: () => {
          throw 'REGISTRY_UNREADABLE: damaged';
        },
      },
    });
    await h.p.start();
    assert.deepEqual(h.p.state.failure, { unreadable: true, text: 'damaged' });
    await h.fire('shell://drop', { paths: ['/home/u/b.txt'] });
    assert.equal(h.named('vault_add').length, 0);
    assert.equal(h.toasts[0].kind, 'err');
    assert.match(h.toasts[0].text, /^Kelvaris can’t read its list of locked items, so nothing can be added/);
  });

  it('counts failures heard during a batch, shows them as toasts outside one, and ends on a refusal', async () => {
    const h = page({
      answers: {
        vault_add: ({ paths }) => {
          if (paths.includes('/x')) throw '“x” was not locked: it is a device';
          return null;
        },
      },
    });
    await h.p.start();
    await h.fire('vault://error', 'outside');
    assert.deepEqual(h.toasts, [{ text: 'outside', kind: 'err' }]);
    await h.p.lockPaths(['/a', '/b']);
    await h.fire('vault://error', '“a” was not locked: no such file');
    assert.ok(h.p.state.batch, 'one of two');
    await h.fire('vault://error', '“b” was not locked: no such file');
    assert.equal(h.p.state.batch, null);
    assert.equal(h.toasts.length, 2, 'the errors of the batch are in its summary only');
    assert.equal(h.toasts[1].text, '“a” was not locked: no such file. “b” was not locked: no such file.');
    await h.p.lockPaths(['/x']);
    assert.equal(h.p.state.batch, null);
    assert.equal(h.toasts[2].text, '“x” was not locked: it is a device.');
  });

  it('ends a batch that never hears back after 120 s', async () => {
    const h = page();
    await h.p.start();
    await h.p.lockPaths(['/a']);
    h.timers.advance(BATCH_SETTLE_MS);
    assert.equal(h.p.state.batch, null);
    assert.deepEqual(h.toasts, [{ text: 'Nothing was locked.', kind: 'err', duration: 9000 }]);
  });

  it('forgets a missing item and locks what a partial one left, reading the list again after each', async () => {
    const h = page({ list: [item('m', 'missing'), item('p', 'partial', { plainCount: 2 })] });
    await h.p.start();
    await h.p.forget('m');
    await h.p.lockNew('p');
    assert.deepEqual(
      h.calls.map(([c, a]) => (a.id ? `${c} ${a.id}` : c)),
      ['vault_list', 'vault_forget m', 'vault_list', 'vault_lock_new p', 'vault_list'],
    );
  });

  it('opens with the dialog or locks paths home handed over, and lets go of its events when stopped', async () => {
    const h = page();
    await h.p.start('pick');
    await settle();
    assert.equal(h.picks.length, 1);
    const g = page();
    await g.p.start({ paths: ['/home/u/x'] });
    await settle();
    assert.deepEqual(g.named('vault_add'), [{ paths: ['/home/u/x'] }]);
    g.p.stop();
    assert.equal(g.listeners.size, 0);
    assert.equal(g.timers.count, 0, 'the batch timer is cancelled');
  });

  const asked = (h) => h.calls.map(([c, a]) => (a.id ? `${c} ${a.id}` : a.dir ? `${c} ${a.dir}` : c));

  it('opens an item, says so for 2.2 s and reads the list again', async () => {
    const h = page({ list: [item('a')] });
    await h.p.start();
    await h.p.open(h.p.state.items[0]);
    assert.deepEqual(asked(h), ['vault_list', 'vault_open a', 'vault_list']);
    assert.deepEqual(h.toasts, [{ text: 'Opening “a.txt”…', duration: 2200 }]);
  });

  it('unlocks for good only when confirmed, and offers to lock the plain file again', async () => {
    const h = page({
      list: [item('a', 'locked', { name: 'notes.txt', path: '/home/u/Docs/notes.txt.krv' })],
    });
    await h.p.start();
    await h.p.unlock(h.p.state.items[0]);
    assert.equal(h.confirms[0].title, 'Unlock “notes.txt”?');
    assert.deepEqual(h.toasts[0].text, '“notes.txt” is unlocked');
    assert.equal(h.toasts[0].action.label, 'Lock again');
    assert.equal(h.statusReads, 0, 'nothing was kept');
    h.toasts[0].action.run();
    await settle();
    assert.deepEqual(h.named('vault_add'), [{ paths: ['/home/u/Docs/notes.txt'] }]);

    const no = page({ list: [item('a')], confirm: false });
    await no.p.start();
    await no.p.unlock(no.p.state.items[0]);
    assert.deepEqual(asked(no), ['vault_list']);
    assert.equal(no.toasts.length, 0);
  });

  it('shows a failed unlock without "Lock again", and reads the kept count again when copies were kept', async () => {
    const cases = [
      [{ ok: false, error: '“a.txt” was not unlocked: disk full', kept: 0 }, 'err', 0],
      [{ ok: true, error: null, kept: 2 }, 'ok', 1],
    ];
    for (const [answer, kind, reads] of cases) {
      const h = page({ list: [item('a', 'open')], answers: { vault_unlock: () => answer } });
      await h.p.start();
      await h.p.unlock(h.p.state.items[0]);
      assert.match(h.confirms[0].text, /Edits saved in its open copy go into it first\.$/);
      assert.equal(h.toasts[0].kind, kind);
      assert.equal(Boolean(h.toasts[0].action), answer.ok);
      if (!answer.ok) assert.equal(h.toasts[0].text, answer.error);
      assert.equal(h.statusReads, reads);
      assert.equal(h.p.state.unlocking.size, 0);
    }
  });

  it('locks opened items: says itself when nothing was counted, else leaves it to "vault://synced"', async () => {
    const h = page({ list: [item('a', 'open')] });
    await h.p.start();
    await h.p.lockOpened();
    assert.deepEqual(h.toasts, [{ text: 'Opened items are locked again', kind: 'ok' }]);
    const g = page({
      list: [item('a', 'open')],
      answers: { vault_relock_session: () => ({ saved: 1, kept: 1, removed: 0, added: 0, leftOpen: 0 }) },
    });
    await g.p.start();
    await g.p.lockOpened();
    assert.equal(g.toasts.length, 0);
    await g.fire('vault://synced', { saved: 1, kept: 1, removed: 0, added: 0, leftOpen: 0 });
    assert.equal(g.toasts[0].kind, 'err');
    assert.equal(g.toasts[0].duration, 9000);
    assert.equal(g.statusReads, 1, 'a kept copy shows in the notice');
    assert.deepEqual(asked(g), ['vault_list', 'vault_relock_session', 'vault_list']);
  });

  it('finds locked files in a chosen folder, with the note about another vault', async () => {
    const cases = [
      [{ added: 1, otherVault: 0 }, 'Found 1 locked item'],
      [{ added: 0, otherVault: 0 }, 'No locked items found there'],
      [
        { added: 3, otherVault: 2 },
        'Found 3 locked items. 2 more locked files belong to another vault or can’t be read with this one’s key, so they are not listed.',
      ],
    ];
    for (const [answer, text] of cases) {
      const h = page({
        answers: {
          vault_list: () => {
            throw 'REGISTRY_UNREADABLE: damaged';
          },
          vault_scan: () => answer,
        },
      });
      await h.p.start();
      await h.p.findLocked();
      assert.deepEqual(h.picks, [
        { title: 'Choose a folder to search for locked files', folders: true, multiple: false },
      ]);
      assert.deepEqual(asked(h), ['vault_list', 'vault_scan /home/u/new.txt', 'vault_list']);
      assert.equal(h.toasts[0].text, text);
      assert.equal(h.statusReads, 1, 'the list’s error goes once it is rebuilt');
      assert.equal(h.p.state.scanning, false);
    }
  });

  it('shows and wipes kept copies after a confirmation, and dismisses the restored notice', async () => {
    const h = page();
    await h.p.start();
    await h.p.showKept();
    await h.p.wipeKept();
    await h.p.dismissRestored();
    assert.deepEqual(asked(h), [
      'vault_list',
      'vault_kept_open',
      'vault_kept_clear',
      'vault_restored_dismiss',
    ]);
    assert.equal(h.confirms[0].confirmLabel, 'Wipe');
    assert.deepEqual(h.toasts, [{ text: 'Kept files wiped', kind: 'ok' }]);
    assert.equal(h.statusReads, 2);
    const no = page({ confirm: false });
    await no.p.start();
    await no.p.wipeKept();
    assert.deepEqual(asked(no), ['vault_list']);
  });

  it('undoes a batch by unlocking what it locked, and names what could not be', async () => {
    const h = page({
      list: [item('old')],
      answers: {
        vault_unlock: ({ id }) =>
          id === 'b'
            ? { ok: false, error: '“b.txt” was not unlocked: busy', kept: 0 }
            : { ok: true, error: null, kept: 0 },
      },
    });
    await h.p.start();
    await h.p.lockPaths(['/home/u/a.txt', '/home/u/b.txt']);
    h.setRows([item('a'), item('b'), item('old')]);
    await h.fire('vault://changed');
    h.toasts[0].action.run();
    await settle();
    assert.deepEqual(h.named('vault_unlock'), [{ id: 'a' }, { id: 'b' }]);
    assert.deepEqual(h.toasts[1], { text: '“b.txt” was not unlocked: busy.', kind: 'err' });
  });
});
