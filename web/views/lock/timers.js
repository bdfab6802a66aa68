// Timers the lock view can stop all at once, and cancel tokens for its runs. The clock comes in
// as `setTimer(fn, ms) → cancel`, so that node drives it with a fake one.

export function createTimers(setTimer) {
  const live = new Set();

  // Runs fn once after ms; the returned function stops it.
  function later(fn, ms) {
    let cancel = null;
    const stop = () => {
      if (live.delete(stop)) cancel?.();
    };
    live.add(stop);
    cancel = setTimer(() => {
      if (live.delete(stop)) fn();
    }, ms);
    return stop;
  }

  // Runs fn every ms until stopped.
  function every(fn, ms) {
    let stopNext = null;
    let stopped = false;
    const tick = () => {
      if (stopped) return;
      stopNext = later(tick, ms);
      fn();
    };
    stopNext = later(tick, ms);
    return () => {
      stopped = true;
      stopNext?.();
    };
  }

  // Resolves after ms, or at once when the token is cancelled.
  function sleep(ms, token) {
    return new Promise((resolve) => {
      const stop = later(resolve, ms);
      token?.onCancel(() => {
        stop();
        resolve();
      });
    });
  }

  return {
    later,
    every,
    sleep,
    clearAll() {
      for (const stop of [...live]) stop();
    },
  };
}

// A token for one run: `cancelled` is what the face module polls (lib/face/capture.js).
export function createToken() {
  const callbacks = [];
  const token = {
    cancelled: false,
    cancel() {
      if (token.cancelled) return;
      token.cancelled = true;
      for (const fn of callbacks.splice(0)) fn();
    },
    onCancel(fn) {
      if (token.cancelled) fn();
      else callbacks.push(fn);
    },
  };
  return token;
}
