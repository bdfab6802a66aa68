// How long a toast stays: plain toasts 3200 ms, toasts with an action 6500 ms, unless the caller
// gives another duration. Pointing at or focusing a toast pauses its timer; leaving resumes it with
// at least 1800 ms left, so that a toast never vanishes the moment the pointer leaves it.

export const TOAST_MS = 3200;
export const TOAST_ACTION_MS = 6500;
export const TOAST_REMOVE_AFTER_MS = 380;
export const TOAST_RESUME_MIN_MS = 1800;

// The simpler toast of the early setup screens fades at 3200 ms and is removed at 3700 ms.
export const SIMPLE_TOAST_FADE_MS = 3200;
export const SIMPLE_TOAST_REMOVE_MS = 3700;

export function toastDuration({ duration, hasAction }) {
  if (typeof duration === 'number' && Number.isFinite(duration) && duration > 0) return duration;
  return hasAction ? TOAST_ACTION_MS : TOAST_MS;
}

const defaultClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};

// Calls onExpire once when the remaining time has run out while not paused.
export class ToastTimer {
  constructor(durationMs, onExpire, clock = defaultClock) {
    this.clock = clock;
    this.onExpire = onExpire;
    this.remaining = durationMs;
    this.startedAt = 0;
    this.handle = null;
    this.holds = 0; // pointer and focus each hold the timer
    this.done = false;
    this.run();
  }

  run() {
    if (this.done || this.handle !== null) return;
    this.startedAt = this.clock.now();
    this.handle = this.clock.setTimeout(() => {
      this.handle = null;
      this.done = true;
      this.onExpire();
    }, this.remaining);
  }

  hold() {
    this.holds += 1;
    if (this.done || this.handle === null) return;
    this.clock.clearTimeout(this.handle);
    this.handle = null;
    this.remaining = Math.max(0, this.remaining - (this.clock.now() - this.startedAt));
  }

  release() {
    if (this.holds === 0) return;
    this.holds -= 1;
    if (this.holds > 0 || this.done) return;
    this.remaining = Math.max(this.remaining, TOAST_RESUME_MIN_MS);
    this.run();
  }

  cancel() {
    this.done = true;
    if (this.handle !== null) this.clock.clearTimeout(this.handle);
    this.handle = null;
  }
}
