import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { createClosers } from '../lib/closers.js';
import { createMainController } from '../views/main/controller.js';
import { createShownState } from '../lib/shown.js';

const SET_UP_LOCKED = { setupDone: true, unlocked: false, mainShown: true, version: '0.1.0' };
const SET_UP_UNLOCKED = { setupDone: true, unlocked: true, mainShown: true, version: '0.1.0' };
const NOT_SET_UP = { setupDone: false, unlocked: false, mainShown: false, version: '0.1.0' };

const tick = () => new Promise((resolve) => setImmediate(resolve));

// A main page wired to stand-ins: `status` is what app_status answers next (a value, a function or
// a rejection text under `reject`); every screen drawn is written to `log`.
function harness({ status = SET_UP_LOCKED, views = {}, answers = {} } = {}) {
  const calls = [];
  const log = [];
  const listeners = new Map();
  const state = { status, empty: true, statusInFlight: 0, maxStatusInFlight: 0 };

  const invoke = async (name, args = {}) => {
    calls.push([name, args]);
    if (name === 'app_status') {
      state.statusInFlight += 1;
      state.maxStatusInFlight = Math.max(state.maxStatusInFlight, state.statusInFlight);
      try {
        const s = typeof state.status === 'function' ? await state.status() : state.status;
        await tick();
        if (s && s.reject !== undefined) throw s.reject;
        return s;
      } finally {
        state.statusInFlight -= 1;
      }
    }
    if (name in answers) return answers[name](args);
    throw `Command ${name} not found`;
  };
  const listen = (name, fn) => {
    listeners.set(name, fn);
    return () => listeners.delete(name);
  };
  const drawn = (what) => {
    log.push(what);
    state.empty = false;
    return () => {
      log.push(`dispose ${what}`);
      state.empty = true;
    };
  };
  const screens = {
    placeholder: (kind) => drawn(`placeholder ${kind}`),
    failure: (text) => drawn(`failure ${text}`),
    isEmpty: () => state.empty,
  };
  const closers = createClosers();
  const shown = createShownState();
  const controller = createMainController({ invoke, listen, closers, shown, views, screens });
  const fire = (name, payload) => listeners.get(name)(payload);
  return {
    controller,
    calls,
    log,
    state,
    fire,
    closers,
    shown,
    drawn,
    count: (n) => calls.filter(([c]) => c === n).length,
  };
}

describe('main window render', () => {
  const cases = [
    ['before setup: the wizard', NOT_SET_UP, 'placeholder setup', 'wizard'],
    ['unlocked: the shell', SET_UP_UNLOCKED, 'placeholder shell', 'shell'],
    ['set up and locked: the lock screen', SET_UP_LOCKED, 'placeholder locked', 'lock'],
  ];
  for (const [name, status, drawnWant, screenWant] of cases) {
    it(name, async () => {
      const h = harness({ status });
      await h.controller.start();
      assert.deepEqual(h.log, [drawnWant]);
      assert.equal(h.controller.screen, screenWant);
    });
  }

  it('opens a main challenge for the lock view and re-renders after unlocking', async () => {
    let unlock;
    const h = harness({
      answers: { challenge_open: ({ kind }) => (kind === 'main' ? 'ch-0123456789abcdef01234567' : null) },
      views: {
        lock: (ctx) => {
          unlock = ctx.onUnlock;
          return h.drawn(`lock ${ctx.mode} ${ctx.challenge}`);
        },
      },
    });
    await h.controller.start();
    assert.deepEqual(h.log, ['lock main ch-0123456789abcdef01234567']);
    h.state.status = SET_UP_UNLOCKED;
    await unlock();
    assert.deepEqual(h.log, [
      'lock main ch-0123456789abcdef01234567',
      'dispose lock main ch-0123456789abcdef01234567',
      'placeholder shell',
    ]);
  });

  it('lets the lock view play its unlocked sequence when the session is unlocked elsewhere', async () => {
    for (const plays of [true, false]) {
      let ctx;
      const played = [];
      const h = harness({
        answers: { challenge_open: () => 'ch-0123456789abcdef01234567' },
        views: {
          lock: (c) => {
            ctx = c;
            c.setSessionUnlocked(() => (played.push('unlocked'), plays));
            return h.drawn('lock');
          },
        },
      });
      await h.controller.start();
      h.state.status = SET_UP_UNLOCKED;
      h.fire('session://changed', true);
      await h.controller.idle();
      assert.deepEqual(played, ['unlocked']);
      assert.equal(h.count('app_status'), plays ? 1 : 2, `the view plays: ${plays}`);
      if (plays) {
        await ctx.onUnlock();
        assert.deepEqual(h.log, ['lock', 'dispose lock', 'placeholder shell']);
      }
      h.fire('session://changed', true);
      assert.deepEqual(played, ['unlocked'], 'a view that is gone is not asked');
    }
  });

  it('does not open a challenge when this build has no lock view', async () => {
    const h = harness();
    await h.controller.start();
    assert.equal(h.count('challenge_open'), 0);
  });

  it('still shows the window when the program has no status command', async () => {
    const h = harness({ status: { reject: 'Command app_status not found' } });
    await h.controller.start();
    assert.deepEqual(h.log, ['placeholder unknown']);
  });

  it('shows "Kelvaris could not start" with the error text on any other failure', async () => {
    const h = harness({ status: { reject: 'the data folder cannot be read' } });
    await h.controller.start();
    assert.deepEqual(h.log, ['failure the data folder cannot be read']);
    assert.equal(h.controller.screen, 'error');
  });

  it('shows the failure when the lock challenge cannot be opened', async () => {
    const h = harness({
      answers: { challenge_open: () => Promise.reject('not set up') },
      views: { lock: () => () => {} },
    });
    await h.controller.start();
    assert.deepEqual(h.log, ['failure not set up']);
  });
});

describe('session events', () => {
  it('a lock while the wizard shows renders into the wizard again', async () => {
    let wizards = 0;
    const h = harness({ status: NOT_SET_UP, views: { wizard: () => h.drawn(`wizard ${++wizards}`) } });
    await h.controller.start();
    const popup = [];
    h.closers.add(() => popup.push('closed'));
    h.fire('session://changed', false);
    await h.controller.idle();
    assert.equal(h.count('app_status'), 2);
    assert.equal(h.controller.screen, 'wizard');
    assert.deepEqual(h.log, ['wizard 1'], 'the wizard keeps its progress');
    assert.deepEqual(popup, ['closed']);
  });

  it('two quick session events give exactly two renders, one after the other', async () => {
    const h = harness();
    await h.controller.start();
    h.calls.length = 0;
    h.fire('session://changed', false);
    h.fire('session://changed', false);
    await h.controller.idle();
    assert.equal(h.count('app_status'), 2);
    assert.equal(h.state.maxStatusInFlight, 1);
  });

  it('renders asked for during a render wait and merge, a plain one winning', async () => {
    const h = harness({ status: SET_UP_UNLOCKED });
    const run = h.controller.start();
    h.controller.request('unlock');
    h.controller.request('plain');
    h.controller.request('unlock');
    await run;
    assert.equal(h.count('app_status'), 2, 'the merged plain render ran although the shell was showing');
    assert.equal(h.state.maxStatusInFlight, 1);
  });

  it('an unlock render while the shell shows does nothing', async () => {
    const h = harness({ status: SET_UP_UNLOCKED });
    await h.controller.start();
    await h.controller.request('unlock');
    assert.equal(h.count('app_status'), 1);
  });

  it('unlocking re-renders from the lock screen but not over the shell or the wizard', async () => {
    for (const [status, renders] of [
      [SET_UP_LOCKED, 2],
      [SET_UP_UNLOCKED, 1],
      [NOT_SET_UP, 1],
    ]) {
      const h = harness({ status });
      await h.controller.start();
      h.fire('session://changed', true);
      await h.controller.idle();
      assert.equal(h.count('app_status'), renders, JSON.stringify(status));
    }
  });

  it('locking closes popups and counts a lock before it renders', async () => {
    const h = harness({ status: SET_UP_UNLOCKED });
    await h.controller.start();
    const token = h.closers.token();
    h.state.status = SET_UP_LOCKED;
    h.fire('session://changed', false);
    assert.equal(h.closers.still(token), false);
    await h.controller.idle();
    assert.equal(h.controller.screen, 'lock');
  });
});

describe('watchdog ping and shown state', () => {
  it('answers a ping with its number and whether the page is blank', async () => {
    const alive = [];
    const h = harness({ answers: { page_alive: (args) => alive.push(args) } });
    await h.controller.start();
    h.fire('page://ping', 3);
    h.state.empty = true; // the view was removed and nothing is rendering
    h.fire('page://ping', 4);
    h.controller.request('plain'); // while rendering the page does not count as blank
    h.fire('page://ping', 5);
    await h.controller.idle();
    assert.deepEqual(alive, [
      { n: 3, blank: false },
      { n: 4, blank: true },
      { n: 5, blank: false },
    ]);
  });

  it('takes the first shown value from the status until an event arrives', async () => {
    const h = harness({ status: { ...SET_UP_LOCKED, mainShown: true } });
    const seen = [];
    h.shown.subscribe((v) => seen.push(v));
    await h.controller.start();
    assert.equal(h.shown.value, true);
    h.fire('main://shown', false);
    await h.controller.request('plain'); // a later status saying true no longer counts
    assert.equal(h.shown.value, false);
    assert.deepEqual(seen, [true, false]);
  });

  it('lets an event that arrives before the first status win', async () => {
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    const h = harness({ status: async () => (await gate, { ...SET_UP_LOCKED, mainShown: true }) });
    const run = h.controller.start();
    h.fire('main://shown', false);
    release();
    await run;
    assert.equal(h.shown.value, false);
  });

  it('stops listening when stopped', async () => {
    const h = harness();
    await h.controller.start();
    h.controller.stop();
    assert.deepEqual(h.log, ['placeholder locked', 'dispose placeholder locked']);
    assert.throws(() => h.fire('page://ping', 1));
  });
});
