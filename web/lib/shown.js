// Whether the main window is really in front of the user. The core reports it with "main://shown";
// until the first event arrives the page takes the value from app_status, and once an event has
// arrived a later status answer no longer overrides it (it may have been gathered earlier).

export function createShownState() {
  let value = false;
  let fromEvent = false;
  const subscribers = new Set();

  function set(next) {
    const changed = next !== value;
    value = next;
    if (!changed) return;
    for (const fn of [...subscribers]) {
      try {
        fn(value);
      } catch (err) {
        setTimeout(() => {
          throw err;
        });
      }
    }
  }

  return {
    get value() {
      return value;
    },
    fromEvent(next) {
      if (typeof next !== 'boolean') return;
      fromEvent = true;
      set(next);
    },
    fromStatus(next) {
      if (typeof next !== 'boolean' || fromEvent) return;
      set(next);
    },
    // Views subscribe to changes (the lock view stops its camera while the window is not shown).
    subscribe(fn) {
      subscribers.add(fn);
      return () => {
        subscribers.delete(fn);
      };
    },
  };
}
