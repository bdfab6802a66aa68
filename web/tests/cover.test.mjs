// A cover's own parts: how long it holds and fades before the core closes it, the close sequence
// on a fake clock, and its clock's texts and timing. The cover as a lock view is in lock.test.mjs.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { clockLines, coverCloseTimes, runCoverClose, startClock } from '../views/lock/cover.js';

const NOW = 1_700_000_000_000;

// A fake clock: later(fn, ms) → cancel; run(ms) moves it, running what falls due on the way.
function fakeClock(start = NOW) {
  let now = start;
  let timers = [];
  return {
    now: () => now,
    later(fn, ms) {
      const timer = { at: now + ms, fn };
      timers.push(timer);
      return () => (timers = timers.filter((t) => t !== timer));
    },
    run(ms) {
      const end = now + ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.fn();
      }
      now = end;
    },
    get pending() {
      return timers.length;
    },
  };
}

describe('the close times', () => {
  const cases = [
    // [what, closeBy, hold, fade]
    ['no closeBy', null, 240, 200],
    ['a closeBy that is not a number', '1700000000600', 240, 200],
    ['a closeBy that is not finite', Infinity, 240, 200],
    ['the grant plus 600 ms', NOW + 600, 240, 200],
    ['just enough for both', NOW + 120 + 440, 240, 200],
    ['a shorter hold', NOW + 120 + 380, 180, 200],
    ['time for the fade only', NOW + 120 + 200, 0, 200],
    ['a shorter fade', NOW + 120 + 100, 0, 100],
    ['part of a millisecond counts as none', NOW + 120.9, 0, 0],
    ['only the margin left', NOW + 120, 0, 0],
    ['inside the margin', NOW + 60, 0, 0],
    ['already past', NOW - 5000, 0, 0],
  ];
  for (const [what, closeBy, hold, fade] of cases) {
    it(what, () => assert.deepEqual(coverCloseTimes(closeBy, NOW), { hold, fade }));
  }
});

describe('the close sequence', () => {
  // Runs it on a fake clock; each of `changes` ([ms, closeBy]) sets closeBy then, as a late event
  // does. → what happened at once and in all, each as "ms: what".
  function run(closeBy, changes = []) {
    const clock = fakeClock();
    const events = [];
    let current = closeBy;
    for (const [at, value] of changes) clock.later(() => (current = value), at);
    runCoverClose({
      closeBy: () => current,
      now: clock.now,
      later: clock.later,
      fadeOut: (ms) => events.push(`${clock.now() - NOW}: fade ${ms}`),
      done: () => events.push(`${clock.now() - NOW}: done`),
    });
    const atOnce = [...events];
    clock.run(10000);
    return { atOnce, events };
  }

  it('holds, fades and reports by the time left', () => {
    const cases = [
      [null, [], ['240: fade 200', '440: done']],
      [NOW + 600, [], ['240: fade 200', '440: done']],
      [NOW + 120 + 300, [], ['100: fade 200', '300: done']],
      [NOW + 120 + 150, [], ['0: fade 150', '150: done']],
      // the fade is taken again after the hold: a closeBy that came meanwhile shortens it
      [null, [[100, NOW + 120 + 300]], ['240: fade 60', '300: done']],
      [null, [[100, NOW]], ['240: fade 0', '240: done']],
    ];
    for (const [closeBy, changes, want] of cases) {
      assert.deepEqual(run(closeBy, changes).events, want, JSON.stringify([closeBy, changes]));
    }
  });

  it('reports at once, without waiting for a timer, when closeBy has passed', () => {
    assert.deepEqual(run(NOW - 1).atOnce, ['0: fade 0', '0: done']);
  });
});

describe('the clock', () => {
  // Wednesday 20 May 2026, 14:05:37 in the machine's own time zone.
  const afternoon = new Date(2026, 4, 20, 14, 5, 37);

  it('shows the hour and minutes, and the long weekday, day and month, in the locale', () => {
    const cases = [
      ['en-GB', /^14:05$/, ['Wednesday', '20', 'May']],
      ['en-US', /^2:05\sPM$/u, ['Wednesday', '20', 'May']],
      ['de-DE', /^14:05$/, ['Mittwoch', '20', 'Mai']],
    ];
    for (const [locale, time, words] of cases) {
      const lines = clockLines(afternoon, locale);
      assert.match(lines.time, time, locale);
      for (const word of words) assert.ok(lines.date.includes(word), `${locale}: ${lines.date}`);
      assert.ok(!lines.date.includes('2026'), `${locale}: no year in ${lines.date}`);
    }
  });

  it('is drawn at once, then on each turn of the second, until stopped', () => {
    const clock = fakeClock(NOW + 250);
    const shown = [];
    const stop = startClock({
      now: clock.now,
      later: clock.later,
      show: (lines) => shown.push(lines),
      lines: (ms) => ms - NOW,
    });
    assert.deepEqual(shown, [250]);
    clock.run(3000);
    assert.deepEqual(shown, [250, 1000, 2000, 3000]);
    stop();
    assert.equal(clock.pending, 0);
    clock.run(3000);
    assert.equal(shown.length, 4);
  });
});
