// Making a new recovery key, and making sure the user sees it. The old key stops working the
// moment the new one is made, so the key must reach the screen even when Kelvaris locks, the page
// reloads or the program restarts while it is being made or shown. Two remembered texts carry
// that across: whether a new key's window is still to be closed ("made": made but not shown yet,
// "shown": on screen), and a notice to give at the shell's next start ("notMade", "lost",
// "unseen"). The core keeps the newest key until the page says its window was closed.
import { errorText } from '../../../lib/bridge.js';

export const KEY_NOT_CLOSED = 'kelvaris.settings.keyNotClosed';
export const KEY_NOTICE = 'kelvaris.settings.keyNotice';

export const NOTICES = Object.freeze({
  notMade: Object.freeze({
    title: 'No new recovery key was made',
    text: 'Kelvaris locked while it was making your new recovery key, so it kept the one you have. Your recovery key still works.',
    confirmLabel: 'Make a new key',
    cancelLabel: 'OK',
    sticky: false,
  }),
  lost: Object.freeze({
    title: 'Make your new recovery key again',
    text: 'Kelvaris was closed before you closed the window showing your new recovery key, so it cannot show that key again — and the old key no longer works. If you did not store the new key, make another one now and store it away from this laptop.',
    confirmLabel: 'Make a new key',
    cancelLabel: 'I stored it',
    sticky: true,
  }),
  unseen: Object.freeze({
    title: 'Make your new recovery key again',
    text: 'Kelvaris locked just as your new recovery key was made, and was closed before you unlocked it, so that key was never shown — and the old key no longer works. Make a new one now and store it away from this laptop. Until you do, this comes back each time you unlock.',
    confirmLabel: 'Make a new key',
    cancelLabel: 'Later',
    sticky: true,
  }),
});

const LOCKED = 'locked';

// deps:
//   invoke(name, args) → Promise
//   store: { get(key), set(key, value | null) } (createTextStore)
//   closers: { token(), still(token) }: tells whether the page locked since a token was taken
//   showKey(key, { again }) → Promise<boolean>: the key's window; true when the user closed it,
//     false when it went away because the page locked
//   confirm({ title, text, confirmLabel, cancelLabel, sticky }) → Promise<boolean>
//   openCareful(): the settings page at its "Careful" section
//   showError(err); keyShown(): a new key reached the screen (the page refreshes its status line)
export function createNewKeyProtocol(deps) {
  const { invoke, store, closers } = deps;
  let showing = null; // the key whose window is on screen
  let generation = 0; // moves on each time a made key is remembered
  let looking = null;

  const notClosed = () => store.get(KEY_NOT_CLOSED);
  const notice = () => store.get(KEY_NOTICE);

  function clearUnseen() {
    if (notice() === 'unseen') store.set(KEY_NOTICE, null);
  }

  async function show(key, again) {
    if (showing === key) return;
    showing = key;
    let closed = false;
    try {
      closed = await deps.showKey(key, { again });
    } finally {
      if (showing === key) showing = null;
    }
    if (!closed) return; // locked: the core still holds the key, and it is shown after unlocking
    store.set(KEY_NOT_CLOSED, null);
    try {
      await invoke('recovery_closed', { key });
    } catch {
      // locked meanwhile: the core offers the key again, which shows it once more
    }
  }

  // Steps after the user confirmed: make the key, remember it, show it unless the page locked.
  async function make() {
    const token = closers.token();
    let key;
    try {
      key = await invoke('regenerate_recovery');
    } catch (err) {
      if (!closers.still(token) || errorText(err) === LOCKED) {
        const pending = notice();
        if (pending !== 'lost' && pending !== 'unseen') store.set(KEY_NOTICE, 'notMade');
      } else {
        deps.showError(err);
      }
      return;
    }
    if (typeof key !== 'string' || key === '') return;
    generation += 1;
    store.set(KEY_NOT_CLOSED, 'made');
    if (!closers.still(token)) return; // shown by the look after unlocking
    store.set(KEY_NOT_CLOSED, 'shown');
    clearUnseen();
    deps.keyShown?.();
    await show(key, false);
  }

  async function lookOnce(atStart) {
    const started = generation;
    let key;
    try {
      key = await invoke('recovery_waiting');
    } catch {
      return; // locked, or a program without it: nothing is known, nothing changes
    }
    if (started !== generation) return; // a key was made meanwhile; its own steps show it
    if (typeof key === 'string' && key !== '') {
      if (showing === key) return;
      store.set(KEY_NOT_CLOSED, 'shown');
      clearUnseen();
      show(key, atStart);
      return;
    }
    if (showing !== null) return;
    const state = notClosed();
    if (state === 'made') store.set(KEY_NOTICE, 'unseen');
    else if (state === 'shown') store.set(KEY_NOTICE, 'lost');
    if (state !== null) store.set(KEY_NOT_CLOSED, null);
  }

  // On every page change and at the shell's start: a key the core still holds is shown; a key
  // that was remembered but is gone becomes a notice. Looks that overlap share one call.
  function look({ atStart = false } = {}) {
    if (!looking) looking = lookOnce(atStart).finally(() => (looking = null));
    return looking;
  }

  // At the shell's start, after the look: the pending notice, asked once.
  async function askNotice() {
    const kind = notice();
    const texts = NOTICES[kind];
    if (!texts) return;
    const token = closers.token();
    const make = await deps.confirm({ ...texts });
    if (!closers.still(token)) return; // taken away by a lock, not answered: asked again next time
    if (kind !== 'unseen' && notice() === kind) store.set(KEY_NOTICE, null);
    if (make) deps.openCareful();
  }

  async function start() {
    await look({ atStart: true });
    await askNotice();
  }

  return {
    make,
    look,
    start,
    get showing() {
      return showing;
    },
  };
}
