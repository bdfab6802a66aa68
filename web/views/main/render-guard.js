// Page builds may finish out of order: each build takes a turn, and only the latest turn may stay
// on screen. A build that finishes after another page was chosen (or the shell went away) is
// disposed at once by its caller.
export function createRenderGuard() {
  let turn = 0;
  return {
    begin: () => ++turn,
    current: (t) => t === turn,
    // Makes every turn taken so far stale, as when the shell is taken down.
    cancel: () => {
      turn += 1;
    },
  };
}
