// What only a cover window does: its close sequence once the session is unlocked, and its clock.
// Pure or driven through the timers and clock it is given, so that node can run both.

// The core closes the covers at `closeBy` (epoch ms); the page fades out before then, keeping a
// margin for the close request to reach the core.
export const COVER_MARGIN_MS = 120;
export const COVER_FADE_MS = 200; // at most
export const COVER_HOLD_MS = 240; // at most

// How long "Unlocked" holds and how long the fade lasts, from the time left before `closeBy`.
// Without a closeBy the cover takes the longest of both.
export function coverCloseTimes(closeBy, now) {
  if (typeof closeBy !== 'number' || !Number.isFinite(closeBy)) {
    return { hold: COVER_HOLD_MS, fade: COVER_FADE_MS };
  }
  const available = Math.max(0, Math.floor(closeBy - now - COVER_MARGIN_MS));
  const fade = Math.min(COVER_FADE_MS, available);
  return { hold: Math.min(COVER_HOLD_MS, available - fade), fade };
}

// Runs the close sequence: hold, then the fade again from the time left then (a closeBy that
// arrived during the hold counts), then done. A zero wait is no wait: a cover whose closeBy has
// passed reports at once.
//   closeBy() → the latest closeBy or null; now() → epoch ms; later(fn, ms) from timers.js
//   fadeOut(ms) → starts the fade; done() → the page has gone
export function runCoverClose({ closeBy, now, later, fadeOut, done }) {
  const afterHold = () => {
    const { fade } = coverCloseTimes(closeBy(), now());
    fadeOut(fade);
    if (fade > 0) later(done, fade);
    else done();
  };
  const { hold } = coverCloseTimes(closeBy(), now());
  if (hold > 0) later(afterHold, hold);
  else afterHold();
}

// The cover's clock: the hour and minutes, and the long weekday, day and month, as the user's
// locale writes them (a locale given here is for tests).
export function clockLines(date, locale = undefined) {
  return {
    time: date.toLocaleTimeString(locale, { hour: 'numeric', minute: '2-digit' }),
    date: date.toLocaleDateString(locale, { weekday: 'long', day: 'numeric', month: 'long' }),
  };
}

export const CLOCK_EVERY_MS = 1000;

// Shows the clock now and then on every turn of the wall clock's second, so that the minute
// changes when it does. → stop
//   now() → epoch ms; later(fn, ms) → cancel; show({ time, date })
export function startClock({ now, later, show, lines = (ms) => clockLines(new Date(ms)) }) {
  let cancel = null;
  let stopped = false;
  const tick = () => {
    if (stopped) return;
    const t = now();
    show(lines(t));
    cancel = later(tick, CLOCK_EVERY_MS - (((t % CLOCK_EVERY_MS) + CLOCK_EVERY_MS) % CLOCK_EVERY_MS));
  };
  tick();
  return () => {
    stopped = true;
    cancel?.();
  };
}
