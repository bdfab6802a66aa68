// The small shared page services: closers, toast timing, shortcuts, storage flags, self-test.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { createClosers } from '../lib/closers.js';
import { NO_MODELS_CHECK, reportPassed, runSelftest } from '../lib/selftest.js';
import { mainShortcut } from '../lib/shortcuts.js';
import { getFlag, setFlag } from '../lib/storage.js';
import { TOAST_RESUME_MIN_MS, ToastTimer, toastDuration } from '../lib/toast-timer.js';

describe('closers', () => {
  it('closes every registered popup once, except those that closed by themselves', () => {
    const c = createClosers();
    const closed = [];
    c.add(() => closed.push('a'));
    const removeB = c.add(() => closed.push('b'));
    c.add(() => closed.push('c'));
    removeB();
    c.closeAll();
    c.closeAll();
    assert.deepEqual(closed, ['a', 'c']);
    assert.equal(c.size, 0);
  });

  it('counts locks so that work started before a lock can drop its result', () => {
    const c = createClosers();
    const before = c.token();
    c.closeAll();
    assert.equal(c.still(before), true, 'navigating is not locking');
    c.lock();
    assert.equal(c.still(before), false);
    assert.equal(c.still(c.token()), true);
  });
});

describe('toast timing', () => {
  // A hand-driven clock: time moves only when the test says so.
  function fakeClock() {
    let now = 0;
    const timers = new Map();
    let next = 1;
    return {
      now: () => now,
      setTimeout(fn, ms) {
        timers.set(next, { fn, at: now + ms });
        return next++;
      },
      clearTimeout: (id) => timers.delete(id),
      advance(ms) {
        now += ms;
        for (const [id, t] of [...timers]) {
          if (t.at <= now) {
            timers.delete(id);
            t.fn();
          }
        }
      },
    };
  }

  it('picks the duration from the kind of toast unless the caller gives one', () => {
    assert.equal(toastDuration({ hasAction: false }), 3200);
    assert.equal(toastDuration({ hasAction: true }), 6500);
    assert.equal(toastDuration({ duration: 12000, hasAction: false }), 12000);
    assert.equal(toastDuration({ duration: 0, hasAction: false }), 3200);
    assert.equal(toastDuration({ duration: Number.NaN, hasAction: true }), 6500);
  });

  it('expires once after its duration', () => {
    const clock = fakeClock();
    let expired = 0;
    new ToastTimer(3200, () => expired++, clock);
    clock.advance(3199);
    assert.equal(expired, 0);
    clock.advance(1);
    clock.advance(10000);
    assert.equal(expired, 1);
  });

  it('pauses while pointed at and resumes with what was left', () => {
    const clock = fakeClock();
    let expired = 0;
    const t = new ToastTimer(6500, () => expired++, clock);
    clock.advance(1000);
    t.hold();
    clock.advance(60000);
    assert.equal(expired, 0);
    t.release();
    clock.advance(5499);
    assert.equal(expired, 0);
    clock.advance(1);
    assert.equal(expired, 1);
  });

  it('leaves at least 1800 ms after the pointer leaves', () => {
    const clock = fakeClock();
    let expired = 0;
    const t = new ToastTimer(3200, () => expired++, clock);
    clock.advance(3000);
    t.hold();
    t.release();
    clock.advance(TOAST_RESUME_MIN_MS - 1);
    assert.equal(expired, 0);
    clock.advance(1);
    assert.equal(expired, 1);
  });

  it('stays paused while either the pointer or the focus is on it', () => {
    const clock = fakeClock();
    let expired = 0;
    const t = new ToastTimer(3200, () => expired++, clock);
    t.hold(); // pointer
    t.hold(); // focus
    t.release(); // pointer leaves, focus stays
    clock.advance(10000);
    assert.equal(expired, 0);
    t.release();
    clock.advance(3200);
    assert.equal(expired, 1);
  });

  it('never expires once cancelled', () => {
    const clock = fakeClock();
    let expired = 0;
    const t = new ToastTimer(3200, () => expired++, clock);
    t.cancel();
    t.hold();
    t.release();
    clock.advance(10000);
    assert.equal(expired, 0);
  });
});

describe('main window shortcuts', () => {
  const key = (k, mods = {}) => ({
    key: k,
    ctrlKey: true,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    repeat: false,
    ...mods,
  });
  const cases = [
    ['Ctrl+W hides on every screen', key('w'), false, 'hide'],
    ['Ctrl+W hides from the shell too', key('w'), true, 'hide'],
    ['Ctrl+W with caps lock', key('W'), false, 'hide'],
    ['Ctrl+L locks from the shell', key('l'), true, 'lock'],
    ['Ctrl+L does nothing on the lock screen', key('l'), false, null],
    ['Ctrl+, opens settings from the shell', key(','), true, 'settings'],
    ['Ctrl+, does nothing outside the shell', key(','), false, null],
    ['Ctrl+Alt+L is not Ctrl+L', key('l', { altKey: true }), true, null],
    ['Ctrl+Shift+W is not Ctrl+W', key('W', { shiftKey: true }), true, null],
    ['Ctrl+Super+W is not Ctrl+W', key('w', { metaKey: true }), true, null],
    ['a held key repeats nothing', key('w', { repeat: true }), true, null],
    ['no Ctrl, no shortcut', key('w', { ctrlKey: false }), true, null],
    ['other keys do nothing', key('k'), true, null],
  ];
  for (const [name, ev, shellShowing, want] of cases) {
    it(name, () => assert.equal(mainShortcut(ev, { shellShowing }), want));
  }
});

describe('storage flags', () => {
  function memoryStore() {
    const m = new Map();
    return {
      getItem: (k) => (m.has(k) ? m.get(k) : null),
      setItem: (k, v) => m.set(k, String(v)),
      removeItem: (k) => m.delete(k),
      map: m,
    };
  }

  it('keeps flags as "1" or absent under their own keys', () => {
    const store = memoryStore();
    assert.equal(getFlag('kelvaris.home.faceTested', store), false);
    setFlag('kelvaris.home.faceTested', true, store);
    assert.equal(store.map.get('kelvaris.home.faceTested'), '1');
    assert.equal(getFlag('kelvaris.home.faceTested', store), true);
    setFlag('kelvaris.home.faceTested', false, store);
    assert.equal(store.map.has('kelvaris.home.faceTested'), false);
  });

  it('refuses keys outside the program prefix', () => {
    for (const bad of ['home.faceTested', 'Kelvaris.x', 'kelvaris.', '', null]) {
      assert.throws(() => getFlag(bad, memoryStore()));
      assert.throws(() => setFlag(bad, true, memoryStore()));
    }
  });

  it('treats storage that refuses access as not set', () => {
    const refusing = {
      getItem() {
        throw new Error('SecurityError');
      },
      setItem() {
        throw new Error('QuotaExceededError');
      },
      removeItem() {
        throw new Error('SecurityError');
      },
    };
    assert.equal(getFlag('kelvaris.home.checklistHidden', refusing), false);
    assert.doesNotThrow(() => setFlag('kelvaris.home.checklistHidden', true, refusing));
    assert.equal(getFlag('kelvaris.home.checklistHidden', undefined), false);
  });
});

describe('self-test', () => {
  it('reports that the models were not checked when this build cannot check them', async () => {
    const report = await runSelftest(null);
    assert.equal(report, NO_MODELS_CHECK);
    assert.equal(reportPassed(report), false);
  });

  it('passes the models report through and turns a failure into a report', async () => {
    assert.equal(await runSelftest(async () => 'models OK: 3 loaded'), 'models OK: 3 loaded');
    assert.equal(reportPassed('models OK: 3 loaded'), true);
    const failed = await runSelftest(async () => {
      throw new Error('faceres.json: 404');
    });
    assert.equal(failed, 'models failed: faceres.json: 404');
    assert.equal(reportPassed(failed), false);
  });
});
