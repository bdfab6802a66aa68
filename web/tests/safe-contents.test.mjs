// The open Safe's contents without a browser: what the login editor sends, the notes counter, the
// search that waits for typing to stop, the paging, the two-factor codes counted down between
// asks, the banners, and what home and the settings page say of the Safe's state.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { checklistTasks } from '../views/main/checklist.js';
import {
  cutShortText,
  droppedText,
  groupThousands,
  itemLines,
  loginInput,
  notesCounter,
  safeState,
  safeTile,
  showMoreText,
  totpHelp,
} from '../views/main/safe/contents-texts.js';
import { generatorLength } from '../views/main/safe/generator.js';
import {
  createCodeClock,
  createListSearch,
  createPager,
  isLockedError,
} from '../views/main/safe/list-logic.js';
import { safeNotices } from '../views/main/safe/notices.js';

const tick = () => new Promise((resolve) => setImmediate(resolve));
const settle = async () => {
  for (let i = 0; i < 10; i += 1) await tick();
};

// Timers that run only when the test moves the clock on.
function fakeTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  const add = (fn, ms, every) => {
    pending.set(next, { fn, at: now + ms, every });
    return next++;
  };
  return {
    setTimeout: (fn, ms) => add(fn, ms, 0),
    clearTimeout: (id) => pending.delete(id),
    setInterval: (fn, ms) => add(fn, ms, ms),
    clearInterval: (id) => pending.delete(id),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...pending].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        if (t.every > 0) t.at += t.every;
        else pending.delete(id);
        t.fn();
      }
      now = end;
    },
    get count() {
      return pending.size;
    },
  };
}

describe('the login editor', () => {
  const fields = {
    title: 'Bank',
    url: 'bank.example',
    username: 'me',
    password: '',
    notes: 'n',
    totpSecret: '',
  };

  it('sends what each field means: keep, replace or remove', () => {
    const cases = [
      // [what, fields changed, editing id, expected { password, totpSecret, id }]
      ['new, no password, no key', {}, null, { id: null, password: '', totpSecret: null }],
      ['editing, empty password keeps it', {}, 'l-1', { id: 'l-1', password: null, totpSecret: null }],
      [
        'editing, a typed password replaces it',
        { password: ' p w ' },
        'l-1',
        { id: 'l-1', password: ' p w ', totpSecret: null },
      ],
      ['"-" removes the key', { totpSecret: '-' }, 'l-1', { id: 'l-1', password: null, totpSecret: '' }],
      [
        '"-" with blanks around removes it too',
        { totpSecret: '  -\n' },
        'l-1',
        { id: 'l-1', password: null, totpSecret: '' },
      ],
      [
        'blanks only keep the key',
        { totpSecret: '   ' },
        'l-1',
        { id: 'l-1', password: null, totpSecret: null },
      ],
      [
        'a new key goes as typed',
        { totpSecret: ' JBSWY3DPEHPK3PXP\n' },
        null,
        { id: null, password: '', totpSecret: ' JBSWY3DPEHPK3PXP\n' },
      ],
      [
        '"--" is a key, not a removal',
        { totpSecret: '--' },
        'l-1',
        { id: 'l-1', password: null, totpSecret: '--' },
      ],
    ];
    for (const [what, changed, id, want] of cases) {
      const got = loginInput({ ...fields, ...changed }, id);
      assert.deepEqual({ id: got.id, password: got.password, totpSecret: got.totpSecret }, want, what);
      assert.deepEqual(
        [got.title, got.url, got.username, got.notes],
        ['Bank', 'bank.example', 'me', 'n'],
        what,
      );
    }
  });

  it('counts the notes in characters from 18,000 on, and says how many are too many', () => {
    const cases = [
      ['', null],
      ['a'.repeat(17999), null],
      ['a'.repeat(18000), '18,000 / 20,000 characters'],
      ['a'.repeat(20000), '20,000 / 20,000 characters'],
      ['a'.repeat(20001), '20,001 / 20,000 characters: 1 too many'],
      ['a'.repeat(123456), '123,456 / 20,000 characters: 103,456 too many'],
      // Characters, not UTF-16 units or bytes: 18,000 faces are 36,000 units and 72,000 bytes.
      ['\u{1F600}'.repeat(18000), '18,000 / 20,000 characters'],
      ['é'.repeat(17999), null],
    ];
    for (const [text, want] of cases) assert.equal(notesCounter(text), want, `${text.length} units`);
  });

  it('says what a saved key is: usable, unusable with the core’s reason, or none', () => {
    assert.equal(
      totpHelp({ hasTotp: true, unusableTotp: null }),
      'Saved — type a new one to replace, “-” to remove',
    );
    assert.equal(
      totpHelp({ hasTotp: false, unusableTotp: { value: 'xyz', why: 'no' } }),
      'Type a new one to replace it, “-” to remove it',
    );
    assert.equal(totpHelp({ hasTotp: false, unusableTotp: null }), null);
  });

  it('writes numbers with commas as the core does', () => {
    for (const [n, want] of [
      [0, '0'],
      [200, '200'],
      [4096, '4,096'],
      [20000, '20,000'],
      [1234567, '1,234,567'],
    ])
      assert.equal(groupThousands(n), want);
  });
});

describe('the search', () => {
  function searchWith(answer = (q) => ({ items: [{ id: q }], logins: [] })) {
    const timers = fakeTimers();
    const asked = [];
    const lists = [];
    const errors = [];
    const pending = [];
    const search = createListSearch({
      invoke: (cmd, args) => {
        asked.push([cmd, args.query]);
        return new Promise((resolve, reject) => pending.push({ resolve, reject, query: args.query }));
      },
      onList: (list, query) => lists.push([query, list]),
      onError: (text) => errors.push(text),
      timers,
    });
    const answerAll = async () => {
      for (const p of pending.splice(0)) {
        const a = answer(p.query);
        if (a instanceof Error) p.reject(a.message);
        else p.resolve(a);
      }
      await settle();
    };
    return { timers, asked, lists, errors, search, pending, answerAll };
  }

  it('asks 90 ms after the last keystroke, once, for the whole word', async () => {
    const s = searchWith();
    s.search.type('b');
    s.timers.advance(50);
    s.search.type('ba');
    s.timers.advance(89);
    s.search.type('ban');
    s.timers.advance(89);
    assert.deepEqual(s.asked, []);
    s.timers.advance(1);
    assert.deepEqual(s.asked, [['safe_list', 'ban']]);
    await s.answerAll();
    assert.deepEqual(
      s.lists.map(([q]) => q),
      ['ban'],
    );
  });

  it('uses only the newest answer when an older one comes late', async () => {
    const s = searchWith();
    s.search.now('a');
    s.search.now('ab');
    const [older, newer] = s.pending.splice(0);
    newer.resolve({ items: [{ id: 'new' }] });
    await settle();
    older.resolve({ items: [{ id: 'old' }] });
    older.reject('The Safe is locked.');
    await settle();
    assert.deepEqual(
      s.lists.map(([q, l]) => [q, l.items[0].id]),
      [['ab', 'new']],
    );
    assert.deepEqual(s.errors, []);
  });

  it('asks at once on Escape or a change, and drops a typed word still waiting', async () => {
    const s = searchWith();
    s.search.type('x');
    s.search.now('');
    s.timers.advance(200);
    assert.deepEqual(s.asked, [['safe_list', '']]);
    s.search.reload();
    assert.deepEqual(s.asked.at(-1), ['safe_list', '']);
  });

  it('passes a refusal on, and nothing after it was stopped', async () => {
    const s = searchWith(() => new Error('The Safe is locked.'));
    s.search.now('');
    await s.answerAll();
    assert.deepEqual(s.errors, ['The Safe is locked.']);
    s.search.type('a');
    s.search.stop();
    s.timers.advance(100);
    assert.equal(s.asked.length, 1);
    assert.equal(s.timers.count, 0);
  });

  it('tells a locked Safe from other refusals', () => {
    for (const [text, locked] of [
      ['locked', true],
      ['The Safe is locked.', true],
      ['LOCKED', true],
      ['No such login.', false],
      ['', false],
    ])
      assert.equal(isLockedError(text), locked, text);
  });
});

describe('long lists', () => {
  it('shows 150 at a time and says how many the next press adds', () => {
    const rows = Array.from({ length: 301 }, (_, i) => i);
    const pager = createPager();
    assert.equal(pager.visible(rows).length, 150);
    assert.equal(showMoreText(pager.remaining(rows)), 'Show 150 more');
    pager.more();
    assert.equal(pager.visible(rows).length, 300);
    assert.equal(showMoreText(pager.remaining(rows)), 'Show 1 more');
    pager.more();
    assert.equal(pager.remaining(rows), 0);
    pager.reset();
    assert.equal(pager.visible(rows).length, 150);
    assert.equal(pager.remaining(rows.slice(0, 150)), 0);
  });
});

describe('two-factor codes', () => {
  function clockWith(answers) {
    const timers = fakeTimers();
    const asked = [];
    const drawn = [];
    const failed = [];
    const clock = createCodeClock({
      fetch: async (id) => {
        asked.push(id);
        const next = answers[id].shift();
        if (typeof next === 'string') throw next;
        return next;
      },
      draw: (id, state) => drawn.push([id, state.error ?? `${state.code} ${state.secondsLeft}`]),
      failed: (text) => failed.push(text),
      timers,
    });
    return { timers, asked, drawn, failed, clock };
  }

  it('counts the seconds down every second and asks again when the code has run out', async () => {
    const c = clockWith({
      a: [
        { code: '123456', secondsLeft: 2, period: 30 },
        { code: '654321', secondsLeft: 30, period: 30 },
      ],
    });
    c.clock.show(['a']);
    await settle();
    assert.deepEqual(c.drawn, [['a', '123456 2']]);
    c.timers.advance(999);
    assert.equal(c.drawn.length, 1);
    c.timers.advance(1);
    assert.deepEqual(c.drawn.at(-1), ['a', '123456 1']);
    assert.deepEqual(c.asked, ['a']);
    c.timers.advance(1000);
    await settle();
    assert.deepEqual(c.asked, ['a', 'a']);
    assert.deepEqual(c.drawn.at(-1), ['a', '654321 30']);
    c.timers.advance(1000);
    assert.deepEqual(c.drawn.at(-1), ['a', '654321 29']);
  });

  it('keeps a code across a redraw, asks for new rows only, and stops when none is shown', async () => {
    const c = clockWith({
      a: [{ code: '111111', secondsLeft: 20, period: 30 }],
      b: [{ code: '22222222', secondsLeft: 5, period: 60 }],
    });
    c.clock.show(['a']);
    await settle();
    c.clock.show(['a', 'b']);
    await settle();
    assert.deepEqual(c.asked, ['a', 'b']);
    assert.deepEqual(c.drawn.slice(-2), [
      ['a', '111111 20'],
      ['b', '22222222 5'],
    ]);
    c.clock.show([]);
    assert.equal(c.timers.count, 0);
    c.clock.show(['a']);
    await settle();
    assert.deepEqual(c.asked, ['a', 'b', 'a'], 'a forgotten code is asked again');
  });

  it('shows a refusal, tells the page, and does not ask every second after it', async () => {
    const c = clockWith({ a: ['The Safe is locked.'] });
    c.clock.show(['a']);
    await settle();
    c.timers.advance(5000);
    await settle();
    assert.deepEqual(c.asked, ['a']);
    assert.deepEqual(c.drawn, [['a', 'The Safe is locked.']]);
    assert.deepEqual(c.failed, ['The Safe is locked.']);
  });

  it('draws nothing once stopped, even for an answer on its way', async () => {
    let release;
    const drawn = [];
    const timers = fakeTimers();
    const clock = createCodeClock({
      fetch: () => new Promise((resolve) => (release = resolve)),
      draw: (id) => drawn.push(id),
      timers,
    });
    clock.show(['a']);
    clock.stop();
    release({ code: '1', secondsLeft: 3, period: 30 });
    await settle();
    timers.advance(3000);
    assert.deepEqual(drawn, []);
    assert.equal(timers.count, 0);
  });
});

describe('the generator', () => {
  it('keeps the length within 8 to 128, and a field that is no number asks for 20', () => {
    for (const [text, want] of [
      ['20', 20],
      ['7', 8],
      ['8', 8],
      ['128', 128],
      ['129', 128],
      ['-5', 8],
      ['', 20],
      ['abc', 20],
      ['12.9', 12],
    ])
      assert.equal(generatorLength(text), want, text);
  });
});

describe('what the files tab says of an item', () => {
  it('gives the size or the folder, then what is wrong with it', () => {
    const cases = [
      [{ kind: 'file', size: 512, files: [{}] }, ['512 bytes']],
      [{ kind: 'file', size: 1, files: [{}] }, ['1 byte']],
      [{ kind: 'file', size: 5 * 1024 * 1024, files: [{}] }, ['5.0 MB']],
      [{ kind: 'folder', size: 2048, files: [{}, {}] }, ['Folder · 2 files · 2.0 KB']],
      [
        {
          kind: 'folder',
          size: 0,
          files: [],
          moving: true,
          damaged: 1,
          left: { files: 3, from: '/home/u/Trip' },
        },
        [
          'Folder · 0 files · 0 bytes',
          'Moving in…',
          '1 damaged file',
          '3 files were left outside, in /home/u/Trip',
        ],
      ],
    ];
    for (const [item, want] of cases) assert.deepEqual(itemLines(item), want, JSON.stringify(item));
  });
});

describe('the banners', () => {
  it('shows a move cut short and a dropped set-up, each in its words, and nothing else', () => {
    assert.deepEqual(safeNotices({ cutShort: null, dropped: null, interrupted: [] }), []);
    const notices = safeNotices({
      cutShort: {
        moved: 3,
        failed: [],
        skipped: 0,
        left: 2,
        leftIn: ['/home/u/Trip'],
        locked: true,
        stopped: [],
        deleted: 0,
      },
      dropped: { reset: false, entry: 'Kelvaris · anna' },
    });
    assert.deepEqual(
      notices.map((n) => n.kind),
      ['cutShort', 'dropped'],
    );
    assert.equal(
      notices[0].text,
      'The Safe locked while files were moving in: 3 files were moved, 2 are still outside, not encrypted. Look in /home/u/Trip.',
    );
    assert.match(notices[1].text, /“Kelvaris · anna”/);
    assert.match(droppedText({ reset: true, entry: 'e' }), /still opens with its old levels/);
    assert.equal(
      cutShortText({ moved: 1, left: 0, leftIn: [] }),
      'The Safe locked while files were moving in: 1 file was moved.',
    );
  });
});

describe('the Safe’s state on home and in settings', () => {
  it('reads one state from the status, and "—" when it could not be read', () => {
    const cases = [
      [null, 'unavailable', '—', 'For what matters most'],
      [{ exists: true, open: true }, 'open', 'Open', 'Five locks, every time'],
      [{ exists: true, open: false }, 'locked', 'Locked', 'Five locks, every time'],
      [{ exists: true, open: false, otherComputer: true }, 'unavailable', '—', 'Five locks, every time'],
      [{ exists: false, open: false, leftover: true }, 'unavailable', '—', 'For what matters most'],
      [{ exists: false, open: false, leftover: false }, 'none', 'Not set up', 'For what matters most'],
    ];
    for (const [status, state, value, line] of cases) {
      assert.equal(safeState(status), state, JSON.stringify(status));
      assert.deepEqual(safeTile(status), { value, line }, JSON.stringify(status));
    }
  });

  it('adds the Safe to the checklist once its state is known, done when it exists', () => {
    const settings = { apps: [] };
    const titles = (exists) =>
      checklistTasks({ faceEnrolled: true }, settings, false, exists).map((t) => [t.title, t.done]);
    assert.deepEqual(titles(null), [
      ['Add an app', false],
      ['Test your face', false],
    ]);
    assert.deepEqual(titles(false), [
      ['Add an app', false],
      ['Set up your Safe', false],
      ['Test your face', false],
    ]);
    assert.deepEqual(titles(true)[1], ['Set up your Safe', true]);
  });
});
