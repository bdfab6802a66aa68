// The new recovery key's protocol: the key reaches the screen across a lock, a reload or a
// restart, and what the user is told when it cannot. A stand-in core keeps the waiting key as the
// real one does (until recovery_closed, and not across a restart); a stand-in storage outlives
// the page (a reload or restart makes a new protocol over the same storage).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { createClosers } from '../lib/closers.js';
import { createTextStore } from '../lib/storage.js';
import { createNewKeyProtocol, KEY_NOT_CLOSED, KEY_NOTICE, NOTICES } from '../views/main/settings/new-key.js';

const tick = () => new Promise((resolve) => setImmediate(resolve));
const settle = async () => {
  for (let i = 0; i < 10; i += 1) await tick();
};

// localStorage's shape over a Map, failing every call while `broken`.
function memoryStorage() {
  const map = new Map();
  const s = {
    broken: false,
    getItem: (k) => {
      if (s.broken) throw new Error('SecurityError');
      return map.has(k) ? map.get(k) : null;
    },
    setItem: (k, v) => {
      if (s.broken) throw new Error('QuotaExceededError');
      map.set(k, String(v));
    },
    removeItem: (k) => {
      if (s.broken) throw new Error('SecurityError');
      map.delete(k);
    },
    map,
  };
  return s;
}

// The core's side: a waiting key, kept until recovery_closed with the same text.
function stubCore() {
  const core = { waiting: null, made: 0, calls: [], regenerate: null, waitingFails: null };
  core.invoke = async (name, args = {}) => {
    core.calls.push(name);
    await tick();
    switch (name) {
      case 'regenerate_recovery': {
        if (core.regenerate) return core.regenerate();
        core.made += 1;
        core.waiting = `KEY${core.made}`;
        return core.waiting;
      }
      case 'recovery_waiting':
        if (core.waitingFails) throw core.waitingFails;
        return core.waiting;
      case 'recovery_closed':
        if (core.waiting === args.key) core.waiting = null;
        return null;
      default:
        throw `Command ${name} not found`;
    }
  };
  return core;
}

// One page's life over the storage: the protocol with windows the test answers.
function page(core, storage) {
  const closers = createClosers();
  const shown = []; // { key, again, close(byUser) }
  const asked = [];
  const log = [];
  const protocol = createNewKeyProtocol({
    invoke: core.invoke,
    store: createTextStore(storage),
    closers,
    showKey: (key, { again }) =>
      new Promise((resolve) => {
        const entry = { key, again, close: resolve };
        shown.push(entry);
        closers.add(() => resolve(false)); // a lock takes the window away
      }),
    confirm: (texts) =>
      new Promise((resolve) => {
        asked.push({ ...texts, answer: resolve });
      }),
    openCareful: () => log.push('careful'),
    showError: (err) => log.push(`error ${err}`),
    keyShown: () => log.push('status line'),
  });
  return { protocol, closers, shown, asked, log };
}

const stored = (storage) => ({
  notClosed: storage.map.get(KEY_NOT_CLOSED) ?? null,
  notice: storage.map.get(KEY_NOTICE) ?? null,
});

describe('a new recovery key', () => {
  it('made and shown, then closed: nothing is left behind', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    const p = page(core, storage);
    const making = p.protocol.make();
    await settle();
    assert.deepEqual(
      p.shown.map((s) => [s.key, s.again]),
      [['KEY1', false]],
    );
    assert.deepEqual(stored(storage), { notClosed: 'shown', notice: null });
    assert.deepEqual(p.log, ['status line']);
    p.shown[0].close(true);
    await making;
    assert.deepEqual(stored(storage), { notClosed: null, notice: null });
    assert.equal(core.waiting, null, 'the core forgot the key');
    await p.protocol.look();
    assert.equal(p.shown.length, 1);
  });

  it('shown, then the page reloads: the reloaded page shows it again with the added line', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    const first = page(core, storage);
    first.protocol.make();
    await settle();
    // the web process dies; the core and the storage stay
    const second = page(core, storage);
    second.protocol.start();
    await settle();
    assert.deepEqual(
      second.shown.map((s) => [s.key, s.again]),
      [['KEY1', true]],
    );
    assert.deepEqual(second.asked, []);
    second.shown[0].close(true);
    await settle();
    assert.deepEqual(stored(storage), { notClosed: null, notice: null });
  });

  it('shown, then locked: after unlocking the shell shows it again; a page change meanwhile does not show it twice', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    const p = page(core, storage);
    p.protocol.make();
    await settle();
    p.closers.lock();
    await settle();
    assert.deepEqual(
      stored(storage),
      { notClosed: 'shown', notice: null },
      'taken away by the lock, not closed',
    );
    assert.equal(core.waiting, 'KEY1');
    await p.protocol.start(); // the shell starts again after unlocking
    await settle();
    await p.protocol.look(); // a page change while it shows
    assert.deepEqual(
      p.shown.map((s) => [s.key, s.again]),
      [
        ['KEY1', false],
        ['KEY1', true],
      ],
    );
  });

  it('shown, then the program restarts: the key is lost, and the notice is asked once', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    page(core, storage).protocol.make();
    await settle();
    core.waiting = null; // a restart: the core holds nothing
    const after = page(core, storage);
    after.protocol.start();
    await settle();
    assert.deepEqual(stored(storage), { notClosed: null, notice: 'lost' });
    assert.equal(after.asked.length, 1);
    assert.deepEqual(
      (({ title, confirmLabel, cancelLabel, sticky }) => ({ title, confirmLabel, cancelLabel, sticky }))(
        after.asked[0],
      ),
      {
        title: 'Make your new recovery key again',
        confirmLabel: 'Make a new key',
        cancelLabel: 'I stored it',
        sticky: true,
      },
    );
    after.asked[0].answer(false);
    await settle();
    assert.deepEqual(stored(storage), { notClosed: null, notice: null });
    const later = page(core, storage);
    await later.protocol.start();
    assert.deepEqual(later.asked, [], 'asked once');
  });

  it('asks a notice again when a lock took it away unanswered', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    storage.map.set(KEY_NOTICE, 'lost');
    const p = page(core, storage);
    p.protocol.start();
    await settle();
    assert.equal(p.asked.length, 1);
    p.closers.lock();
    p.asked[0].answer(false); // the dialog closes as cancelled
    await settle();
    assert.equal(stored(storage).notice, 'lost');
  });

  it('locked while being made, then unlocked: the key is shown after unlocking with the added line', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    const p = page(core, storage);
    const making = p.protocol.make();
    p.closers.lock(); // the key is made, but the page locked meanwhile
    await making;
    assert.deepEqual(p.shown, []);
    assert.deepEqual(stored(storage), { notClosed: 'made', notice: null });
    p.protocol.start();
    await settle();
    assert.deepEqual(
      p.shown.map((s) => [s.key, s.again]),
      [['KEY1', true]],
    );
    assert.deepEqual(stored(storage), { notClosed: 'shown', notice: null });
  });

  it('locked while being made, then restarted: "unseen" comes back at every unlock until a new key is shown', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    const p = page(core, storage);
    const making = p.protocol.make();
    p.closers.lock();
    await making;
    core.waiting = null; // closed before unlocking
    for (let unlock = 0; unlock < 2; unlock += 1) {
      const again = page(core, storage);
      again.protocol.start();
      await settle();
      assert.deepEqual(stored(storage), { notClosed: null, notice: 'unseen' });
      assert.deepEqual(
        [again.asked.length, again.asked[0].title, again.asked[0].cancelLabel, again.asked[0].sticky],
        [1, 'Make your new recovery key again', 'Later', true],
      );
      assert.equal(again.asked[0].text, NOTICES.unseen.text);
      again.asked[0].answer(unlock === 1); // "Later", then "Make a new key"
      await settle();
      assert.deepEqual(again.log, unlock === 1 ? ['careful'] : []);
    }
    assert.equal(stored(storage).notice, 'unseen', 'answering does not clear it');
    const last = page(core, storage);
    last.protocol.make();
    await settle();
    assert.deepEqual(stored(storage), { notClosed: 'shown', notice: null }, 'a new key on screen clears it');
  });

  it('refused as "locked": nothing was made, and the notice says so', async () => {
    const core = stubCore();
    core.regenerate = async () => {
      throw 'locked';
    };
    const storage = memoryStorage();
    const p = page(core, storage);
    await p.protocol.make();
    assert.deepEqual(stored(storage), { notClosed: null, notice: 'notMade' });
    const next = page(core, storage);
    next.protocol.start();
    await settle();
    assert.deepEqual(
      [next.asked[0].title, next.asked[0].confirmLabel, next.asked[0].cancelLabel, next.asked[0].sticky],
      ['No new recovery key was made', 'Make a new key', 'OK', false],
    );
    next.asked[0].answer(true);
    await settle();
    assert.deepEqual(next.log, ['careful']);
    assert.equal(stored(storage).notice, null);
  });

  it('failing while the page locked counts as not made; any other failure is shown', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    let p = page(core, storage);
    core.regenerate = async () => {
      throw 'the vault key is not available (use your PIN or recovery key)';
    };
    const making = p.protocol.make();
    p.closers.lock();
    await making;
    assert.deepEqual(stored(storage), { notClosed: null, notice: 'notMade' });

    storage.map.clear();
    p = page(core, storage);
    core.regenerate = async () => {
      throw 'disk full';
    };
    await p.protocol.make();
    assert.deepEqual(p.log, ['error disk full']);
    assert.deepEqual(stored(storage), { notClosed: null, notice: null });
  });

  it('does not let "notMade" replace a pending "lost" or "unseen"', async () => {
    for (const pending of ['lost', 'unseen']) {
      const core = stubCore();
      core.regenerate = async () => {
        throw 'locked';
      };
      const storage = memoryStorage();
      storage.map.set(KEY_NOTICE, pending);
      await page(core, storage).protocol.make();
      assert.equal(stored(storage).notice, pending);
    }
  });

  it('changes nothing when the core cannot say whether a key waits', async () => {
    const core = stubCore();
    core.waitingFails = 'locked';
    const storage = memoryStorage();
    storage.map.set(KEY_NOT_CLOSED, 'shown');
    const p = page(core, storage);
    await p.protocol.look();
    assert.deepEqual(stored(storage), { notClosed: 'shown', notice: null });
  });

  it('ignores a look that started before a key was made and answered after', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    let answerLook;
    const realInvoke = core.invoke;
    core.invoke = (name, args) =>
      name === 'recovery_waiting' && !answerLook
        ? new Promise((resolve) => (answerLook = () => resolve(null)))
        : realInvoke(name, args);
    const p = page(core, storage);
    const looking = p.protocol.look();
    const making = p.protocol.make();
    p.closers.lock(); // made but not shown: remembered as "made"
    await making;
    answerLook(); // "no key" from before the key was made
    await looking;
    assert.deepEqual(stored(storage), { notClosed: 'made', notice: null });
  });

  it('keeps its texts in memory when storage refuses them', async () => {
    const core = stubCore();
    const storage = memoryStorage();
    storage.broken = true;
    const p = page(core, storage);
    const making = p.protocol.make();
    await settle();
    p.closers.lock();
    core.waiting = null; // the core lost the key, the page lives on
    await making;
    p.protocol.start();
    await settle();
    assert.equal(p.asked.length, 1);
    assert.equal(p.asked[0].cancelLabel, 'I stored it');
    assert.equal(storage.map.size, 0);
  });
});

describe('the text store', () => {
  it('reads what storage holds and falls back to its copy when storage fails', () => {
    const storage = memoryStorage();
    const store = createTextStore(storage);
    store.set('kelvaris.a', 'x');
    assert.equal(storage.map.get('kelvaris.a'), 'x');
    storage.broken = true;
    assert.equal(store.get('kelvaris.a'), 'x');
    store.set('kelvaris.a', 'y'); // refused by storage, kept in memory
    storage.broken = false;
    assert.equal(store.get('kelvaris.a'), 'y', 'the copy wins over the stale stored value');
    store.set('kelvaris.a', null);
    assert.equal(store.get('kelvaris.a'), null);
    assert.equal(storage.map.has('kelvaris.a'), false);
    assert.equal(createTextStore(null).get('kelvaris.a'), null);
    assert.throws(() => store.get('other'), /must begin "kelvaris\."/);
  });
});
