// A double click whose first click landed before the view or its current panel appeared is
// swallowed, so that a window appearing under the pointer cannot be clicked through. Times are
// the page's clock (an event's timeStamp and performance.now() count from the same origin).
export function createClickGuard(now) {
  let shownAt = now();
  let firstAt = -Infinity; // the last single click seen

  return {
    // The view or a new panel has just appeared.
    shown() {
      shownAt = now();
    },
    // Whether a click may act: `count` is the event's click count (its `detail`), `at` its time.
    allow(count, at) {
      if (!(count > 1)) {
        firstAt = at;
        return true;
      }
      return firstAt >= shownAt;
    },
  };
}
