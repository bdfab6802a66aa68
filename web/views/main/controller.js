// The main window's page: it stays loaded for the program's life and switches between the setup
// wizard, the lock screen and the shell as the status changes. Everything it touches comes in as a
// dependency, so its logic runs without a browser.
import { errorText, isCommandMissing } from '../../lib/bridge.js';

// deps:
//   invoke(name, args) → Promise, listen(name, fn) → unsubscribe
//   closers: createClosers(); shown: createShownState()
//   views: { wizard?, lock?, shell? }, each (ctx) → dispose or Promise<dispose>; a view this build
//     does not have yet is drawn by screens.placeholder. The lock view's ctx also carries
//     setSessionUnlocked(fn): fn() plays its unlocked sequence and answers true when onUnlock
//     will follow
//   screens: { placeholder(kind, status) → dispose, failure(text) → dispose, isEmpty() → boolean }
export function createMainController(deps) {
  const { invoke, listen, closers, shown, views, screens } = deps;

  let screen = 'none'; // 'none' | 'wizard' | 'lock' | 'shell' | 'error'
  let disposeCurrent = null;
  let running = null; // the render loop while it runs
  let pending = null; // 'plain' | 'unlock' | null: a render asked for while one runs
  let lockUnlocked = null; // the lock view's unlocked sequence, handed over by the view
  const unsubscribers = [];

  function dispose() {
    const fn = disposeCurrent;
    disposeCurrent = null;
    lockUnlocked = null;
    screen = 'none';
    if (typeof fn === 'function') {
      try {
        fn();
      } catch (err) {
        setTimeout(() => {
          throw err;
        });
      }
    }
  }

  function show(name, disposer) {
    screen = name;
    disposeCurrent = disposer;
  }

  const context = (status) => ({
    status,
    shown,
    closers,
    rerender: () => request('plain'),
  });

  async function render(kind) {
    if (kind === 'unlock' && screen === 'shell') return;
    try {
      let status = null;
      try {
        status = await invoke('app_status');
      } catch (err) {
        // A build without the status command still shows its window; any other failure is real.
        if (!isCommandMissing(err, 'app_status')) throw err;
      }
      if (status === null || typeof status !== 'object') status = null;
      if (status) shown.fromStatus(status.mainShown);

      // A wizard in progress keeps its steps while setup is still not done.
      const keepWizard = screen === 'wizard' && status && !status.setupDone && views.wizard;
      if (!keepWizard) dispose();
      closers.closeAll();
      if (keepWizard) return;

      if (!status) {
        show('none', screens.placeholder('unknown', null));
      } else if (!status.setupDone) {
        show(
          'wizard',
          views.wizard ? await views.wizard(context(status)) : screens.placeholder('setup', status),
        );
      } else if (status.unlocked) {
        show(
          'shell',
          views.shell ? await views.shell(context(status)) : screens.placeholder('shell', status),
        );
      } else if (views.lock) {
        const challenge = await invoke('challenge_open', { kind: 'main' });
        const ctx = {
          ...context(status),
          mode: 'main',
          challenge,
          onUnlock: () => request('unlock'),
          // The view plays "Unlocked" before it goes, also when the unlock came from elsewhere.
          setSessionUnlocked: (fn) => {
            lockUnlocked = typeof fn === 'function' ? fn : null;
          },
        };
        show('lock', await views.lock(ctx));
      } else {
        show('lock', screens.placeholder('locked', status));
      }
    } catch (err) {
      dispose();
      show('error', screens.failure(errorText(err)));
    }
  }

  async function drain(kind) {
    let next = kind;
    while (next) {
      await render(next);
      next = pending;
      pending = null;
    }
    running = null;
  }

  // Renders never overlap: a render asked for while one runs waits for it, and of two waiting
  // renders a plain one wins over an unlock one. Resolves when the renders have run.
  function request(kind = 'plain') {
    if (running) {
      pending = pending === 'plain' || kind === 'plain' ? 'plain' : 'unlock';
      return running;
    }
    running = drain(kind);
    return running;
  }

  function start() {
    unsubscribers.push(
      listen('page://ping', (n) => {
        const blank = running === null && screens.isEmpty();
        invoke('page_alive', { n, blank }).catch(() => {});
      }),
      listen('main://shown', (value) => shown.fromEvent(value)),
      listen('session://changed', (unlocked) => {
        if (unlocked === true) {
          // A lock view that plays its unlocked sequence asks for the render at its end.
          if (screen === 'lock' && lockUnlocked?.() === true) return;
          if (screen !== 'shell' && screen !== 'wizard') request('unlock');
        } else if (unlocked === false) {
          closers.lock();
          request('plain');
        }
      }),
    );
    return request('plain');
  }

  function stop() {
    for (const off of unsubscribers.splice(0)) off();
    dispose();
  }

  // Resolves once no render runs or waits.
  const idle = () => running ?? Promise.resolve();

  return {
    start,
    stop,
    request,
    idle,
    get screen() {
      return screen;
    },
    get rendering() {
      return running !== null;
    },
  };
}
