// The unlocked shell's logic: which page shows, the status and settings it was drawn from, the
// core's notices, pausing and locking, and the look every 15 seconds for a pause that has run out. Drawing is handed in
// (drawChrome for the side bar and banners, buildPage for a page), so this runs without a browser.
import { errorText, isCommandMissing } from '../../lib/bridge.js';
import { isPage } from './pages.js';
import { createRenderGuard } from './render-guard.js';
import { formatTime as localTime, noticeToast, pauseEnded, pausedUntil, RESUMED } from './texts.js';

export const RECHECK_MS = 15000;
// How long the core's word about an app it could not lock stays on screen.
export const APP_LOCK_WARNING_MS = 6000;
// How long a failure of the vault stays on screen when the Vault page (which shows its own) is not.
export const VAULT_ERROR_MS = 8000;

const defaultTimers = {
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id),
};

function later(err) {
  setTimeout(() => {
    throw err;
  });
}

function callDispose(fn) {
  if (typeof fn !== 'function') return;
  try {
    fn();
  } catch (err) {
    later(err);
  }
}

// deps:
//   invoke(name, args) → Promise, listen(name, fn) → unsubscribe, toast(text, { kind, duration })
//   closers: createClosers(); status: the app_status answer the shell starts with
//   drawChrome({ page, status, settings, unseenAtStart }): draws the side bar and the banners
//   buildPage(name, ctx) → dispose or Promise<dispose>, ctx = { status, settings, go, showError,
//     refresh, save, pause, section }: refresh reads the status and settings again and redraws the
//     side bar; save(settings) is set_settings then app_status, resolving with the core's
//     { settings, status }; pause(minutes) is the shell's pause; section is where the page should
//     open (go(name, { section }))
//   timers: { now, setInterval, clearInterval } (the real clock unless given)
//   formatTime(ms) → the clock time (the locale's unless given)
//   recoveryKey (optional): { look(), start() }, the new recovery key's look on every page change,
//     and its look and notices at the shell's start
export function createShell(deps) {
  const { invoke, listen, toast, closers, drawChrome, buildPage } = deps;
  const timers = deps.timers ?? defaultTimers;
  const formatTime = deps.formatTime ?? localTime;

  let status = deps.status && typeof deps.status === 'object' ? deps.status : {};
  let settings = null;
  let page = null;
  let disposePage = null;
  let stopped = false;
  let interval = null;
  let rechecking = false;
  let started = false; // the first page is drawn: later page changes look for a new recovery key
  const unseenAtStart = Number.isInteger(status.unseenIntruders) ? status.unseenIntruders : 0;
  const guard = createRenderGuard();
  const unsubscribers = [];

  const showError = (err) => toast(errorText(err), { kind: 'err' });

  // A program without the command (an older core) is not an error worth a toast.
  async function quietly(name, call) {
    try {
      return await call();
    } catch (err) {
      if (!isCommandMissing(err, name)) showError(err);
      return null;
    }
  }

  async function refresh() {
    const [nextStatus, nextSettings] = await Promise.all([
      quietly('app_status', () => invoke('app_status')),
      quietly('get_settings', () => invoke('get_settings')),
    ]);
    if (stopped) return;
    if (nextStatus && typeof nextStatus === 'object') status = nextStatus;
    if (nextSettings && typeof nextSettings === 'object') settings = nextSettings;
  }

  function chrome() {
    if (!stopped) drawChrome({ page, status, settings, unseenAtStart });
  }

  function closePage() {
    const fn = disposePage;
    disposePage = null;
    callDispose(fn);
  }

  // The shell's save action: the core normalises the record it is given, and its answer, with
  // the status read after it, is what the shell and the side bar show from then on.
  async function save(next) {
    const answer = await invoke('set_settings', { settings: next });
    const nextStatus = await quietly('app_status', () => invoke('app_status'));
    if (!stopped) {
      if (answer && typeof answer === 'object') settings = answer;
      if (nextStatus && typeof nextStatus === 'object') status = nextStatus;
      chrome();
    }
    return { settings: answer && typeof answer === 'object' ? answer : next, status };
  }

  // Draws a page; of builds that overlap only the last chosen stays.
  async function renderPage(name, section = null) {
    const turn = guard.begin();
    closePage();
    page = name;
    chrome();
    let dispose;
    try {
      dispose = await buildPage(name, {
        status,
        settings,
        go,
        showError,
        refresh: refreshChrome,
        save,
        pause,
        section,
      });
    } catch (err) {
      if (guard.current(turn)) showError(err);
      return;
    }
    if (!guard.current(turn)) {
      callDispose(dispose);
      return;
    }
    disposePage = dispose;
  }

  // Opens a page of this build, at a section of it when given; any other name is ignored. Popups
  // close on the way, and a new recovery key the core still holds is looked for.
  async function go(name, { section = null } = {}) {
    if (stopped || !isPage(name)) return;
    closers.closeAll();
    await renderPage(name, section);
    if (started && !stopped && deps.recoveryKey) Promise.resolve(deps.recoveryKey.look()).catch(showError);
  }

  async function takeNotices() {
    let notices;
    try {
      notices = await invoke('notices_take');
    } catch {
      return; // locked meanwhile or not built: the notices stay queued for the next look
    }
    if (stopped || !Array.isArray(notices)) return;
    for (const notice of notices) {
      const t = noticeToast(notice);
      if (t) toast(t.text, { kind: t.kind, duration: t.duration });
    }
  }

  // Reads the status again and redraws the side bar only; for a page that changed what it counts.
  async function refreshChrome() {
    await refresh();
    chrome();
  }

  // Reads the status again and redraws what shows it: the page when it is one of `pages`, or
  // else the side bar.
  async function refreshAndRedraw(pages = ['home', 'apps']) {
    await refresh();
    if (stopped) return;
    if (pages.includes(page)) await renderPage(page);
    else chrome();
  }

  // Pauses protection for `minutes`, or resumes it with 0, and redraws what shows the pause. The
  // toast of a pause names its end as the core now says it, and offers to resume.
  async function pause(minutes) {
    if (stopped) return;
    try {
      await invoke('pause', { minutes });
    } catch (err) {
      if (!stopped) showError(err);
      return;
    }
    await refreshAndRedraw();
    if (stopped) return;
    if (minutes === 0) {
      toast(RESUMED, { kind: 'ok' });
      return;
    }
    const end = typeof status.pausedUntil === 'number' ? status.pausedUntil : timers.now() + minutes * 60000;
    toast(pausedUntil(end, formatTime), { action: { label: 'Resume', run: () => pause(0) } });
  }

  // Locks at once; the session's change takes the shell down.
  async function lockNow() {
    try {
      await invoke('lock_now');
    } catch (err) {
      if (!stopped) showError(err);
    }
  }

  // The notices about locks an earlier run left unfinished were read: the core forgets them and
  // the banner goes.
  async function interruptedSeen() {
    try {
      await invoke('vault_interrupted_seen');
    } catch (err) {
      if (!stopped) showError(err);
      return;
    }
    if (stopped) return;
    status = { ...status, interruptedLocks: [] };
    chrome();
  }

  async function recheck() {
    if (stopped || rechecking || !pauseEnded(status, timers.now())) return;
    rechecking = true;
    try {
      await refreshAndRedraw();
    } finally {
      rechecking = false;
    }
  }

  async function start(first = 'home') {
    settings = await quietly('get_settings', () => invoke('get_settings'));
    if (stopped) return;
    unsubscribers.push(
      listen('ui://navigate', (name) => {
        go(name);
      }),
      listen('app://notice', () => {
        takeNotices();
      }),
      // A pause began or ended (the tray's resume, a lock that ended it).
      listen('pause://changed', () => {
        if (!stopped) refreshAndRedraw();
      }),
      listen('vault://error', (text) => {
        if (!stopped && page !== 'vault' && typeof text === 'string' && text !== '')
          toast(text, { kind: 'err', duration: VAULT_ERROR_MS });
      }),
      // The core could not lock an app: say so, and show the status's warnings on the Apps page.
      listen('applock://warning', (text) => {
        if (stopped) return;
        if (typeof text === 'string' && text !== '')
          toast(text, { kind: 'err', duration: APP_LOCK_WARNING_MS });
        refreshAndRedraw(['apps']);
      }),
    );
    interval = timers.setInterval(() => {
      recheck();
    }, RECHECK_MS);
    await go(first);
    started = true;
    await takeNotices();
    // Not waited for: its notices wait for the user, and the shell is drawn meanwhile.
    if (!stopped && deps.recoveryKey) Promise.resolve(deps.recoveryKey.start()).catch(showError);
  }

  function stop() {
    if (stopped) return;
    stopped = true;
    guard.cancel();
    for (const off of unsubscribers.splice(0)) off();
    if (interval !== null) timers.clearInterval(interval);
    interval = null;
    closePage();
    closers.closeAll();
  }

  return {
    start,
    stop,
    go,
    pause,
    lockNow,
    interruptedSeen,
    recheck,
    get page() {
      return page;
    },
    get status() {
      return status;
    },
    get settings() {
      return settings;
    },
  };
}
