// Saving the settings as the user goes. Each change is a patch on the record the core last
// answered with; saves run one at a time, each sending that record with the patches made since,
// and the core's (normalised) answer becomes the page's record. The slider saves 350 ms after its
// last movement, or at once when it is let go or the page is left.

export const SLIDER_SAVE_MS = 350;

const defaultTimers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};

// deps:
//   settings: the record the page starts from
//   save(next) → Promise<{ settings, status }>: the shell's save (set_settings, then app_status)
//   adopt(settings, status, asked): the core's answer to `asked` is now the page's record
//   saved(): a save went through; failed(err, settings): it did not, `settings` is what stays
//   timers: { setTimeout, clearTimeout }
export function createSaver(deps) {
  const timers = deps.timers ?? defaultTimers;
  let adopted = deps.settings;
  let queued = null; // patches not sent yet, merged
  let sliding = null; // the slider's patch while it waits for its time
  let timer = null;
  let running = null;
  let left = false; // the page is gone: saves still run, but only failures are told

  const current = () => ({ ...adopted, ...queued, ...sliding });

  async function run() {
    while (queued) {
      const asked = { ...adopted, ...queued };
      queued = null;
      try {
        const answer = await deps.save(asked);
        if (answer?.settings && typeof answer.settings === 'object') adopted = answer.settings;
        if (!left) {
          deps.adopt(adopted, answer?.status ?? null, asked);
          deps.saved();
        }
      } catch (err) {
        deps.failed(err, current());
      }
    }
    running = null;
  }

  function enqueue(patch) {
    queued = { ...queued, ...patch };
    if (!running) running = run();
    return running;
  }

  // A switch, list, choice or number: saved at once (after a save that is running).
  const change = (patch) => enqueue(patch);

  // The slider moved: saved SLIDER_SAVE_MS after the last movement.
  function slide(patch) {
    sliding = { ...sliding, ...patch };
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      flush();
    }, SLIDER_SAVE_MS);
  }

  // The slider was let go, or the page is being left: a waiting slider change saves now.
  function flush() {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    if (!sliding) return running ?? Promise.resolve();
    const patch = sliding;
    sliding = null;
    return enqueue(patch);
  }

  // The core's record changed behind the page's back (a face enrolled): start from it.
  function replace(settings) {
    adopted = settings;
  }

  // Leaving: what the slider still holds is saved; the page hears only of a failure.
  function leave() {
    left = true;
    return flush();
  }

  return {
    change,
    slide,
    flush,
    leave,
    replace,
    get settings() {
      return current();
    },
    get pending() {
      return timer !== null;
    },
  };
}
