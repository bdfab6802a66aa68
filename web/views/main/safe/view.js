// The Safe page: its life in the shell (the page's visibility, activity reports, the Safe
// locking under it) and the screen its status asks for: the set-up, the five levels, the
// recovery, or the open Safe's contents.
import { errorText } from '../../../lib/bridge.js';
import { clear, el } from '../../../lib/dom.js';
import { toast } from '../../../lib/toasts.js';
import { buildEnrolPanel } from '../enrol-panel.js';
import { buildSafeContents } from './contents.js';
import { buildSafeNotices } from './notices.js';
import { createToucher, FINISH_POLL_MS, pageState } from './logic.js';
import { button, card, para } from './parts.js';
import { buildRecovery } from './recover.js';
import { buildSetup } from './setup.js';
import { PAGE } from './texts.js';
import { buildUnlock } from './unlock.js';

const ACTIVITY_EVENTS = ['pointerdown', 'keydown', 'wheel'];

// (host, { invoke, listen, shell, settings }) → Promise<dispose>
export async function buildSafePage(host, ctx) {
  const { invoke, listen } = ctx;
  const settings = () => ctx.shell?.()?.settings ?? ctx.settings ?? {};

  const screen = el('div', { class: 'safe-screen' });
  const node = el(
    'section',
    { class: 'page page-safe', attrs: { 'aria-labelledby': 'safe-title' } },
    el(
      'header',
      { class: 'page-head' },
      el('h1', { class: 'page-title', text: PAGE.title, attrs: { id: 'safe-title' } }),
    ),
    screen,
  );

  let gone = false;
  let shown = null; // the screen drawn: its name and dispose
  let reads = 0; // status reads begun; only the newest draws
  let pollTimer = null;
  let cameraHeld = false; // the Safe locked by itself: level 1 waits for a click or a key
  let lockingHere = false; // "Lock the Safe" on this page, not the Safe locking by itself

  const toucher = createToucher(() => invoke('safe_touch').catch(() => {}));
  const onActivity = (ev) => {
    toucher();
    if (cameraHeld && (ev.type === 'pointerdown' || ev.type === 'keydown')) {
      cameraHeld = false;
      shown?.wake?.();
    }
  };
  for (const type of ACTIVITY_EVENTS)
    document.addEventListener(type, onActivity, { capture: true, passive: true });

  function takeDown() {
    clearTimeout(pollTimer);
    pollTimer = null;
    const was = shown;
    shown = null;
    try {
      was?.dispose?.();
    } finally {
      clear(screen);
    }
  }

  // build(own) → dispose, or { dispose, wake }. With a status, its notices (a set-up dropped, a
  // move cut short) show above the screen.
  function draw(name, build, status = null) {
    takeDown();
    const banners = el('div', { class: 'safe-banners-host' });
    const own = el('div', { class: `safe-${name}` });
    screen.append(banners, own);
    const dropNotices = status ? buildSafeNotices(banners, { invoke, status, refreshStatus, toast }) : null;
    const built = build(own);
    const was = typeof built === 'function' || !built ? { name, dispose: built } : { name, ...built };
    shown = {
      ...was,
      dispose: () => {
        dropNotices?.();
        was.dispose?.();
      },
    };
  }

  // Reads the status and draws what it asks for; a read overtaken by a later one draws nothing.
  async function render() {
    const mine = ++reads;
    let read;
    try {
      read = { status: await invoke('safe_status') };
    } catch (err) {
      read = { error: errorText(err) };
    }
    if (gone || mine !== reads) return null;
    const state = pageState(read);
    drawState(state, read.status);
    return read.status ?? null;
  }

  let screenShown = null; // the screen of the last state drawn (pageState's names)

  function drawState(state, status) {
    screenShown = state.screen;
    switch (state.screen) {
      case 'failed':
        return draw('failed', (own) => {
          own.append(
            card(
              { title: PAGE.notAvailable },
              para(state.error, 'safe-error'),
              button(PAGE.tryAgain, () => render()),
            ),
          );
        });
      case 'finishing':
        draw('finishing', (own) => {
          own.append(
            card({ title: state.recovery ? PAGE.finishing : PAGE.finishingSetup, className: 'safe-busy' }),
          );
        });
        pollTimer = setTimeout(() => render(), FINISH_POLL_MS);
        return undefined;
      case 'open':
        return draw('open', (own) => {
          const lock = button(
            PAGE.lock,
            async () => {
              // A lock by hand, however the button was pressed: level 1 may use the camera after it.
              lockingHere = true;
              lock.disabled = true;
              try {
                await invoke('safe_lock');
              } catch (err) {
                toast(errorText(err), { kind: 'err' });
              }
              lock.disabled = false;
              if (!gone) await refreshStatus();
            },
            { primary: true },
          );
          lock.classList.add('safe-lock');
          const body = el('div');
          own.append(
            el('div', { class: 'safe-open-head' }, para(PAGE.openLine, 'safe-open-line'), lock),
            body,
          );
          return buildSafeContents(body, { invoke, listen, toast, status, refreshStatus });
        });
      case 'setup':
        return drawSetup('resume');
      case 'leftover':
        return draw(
          'leftover',
          (own) => {
            own.append(
              card(
                { kicker: PAGE.leftoverKicker, title: PAGE.leftoverTitle },
                para(PAGE.leftoverLine),
                button(PAGE.useKit, () => drawRecovery(), { primary: true }),
              ),
            );
          },
          status,
        );
      case 'otherComputer':
        return draw(
          'other',
          (own) => {
            own.append(
              card(
                { title: PAGE.otherTitle },
                para(PAGE.otherLine),
                button(PAGE.useKit, () => drawRecovery(), { primary: true }),
              ),
            );
          },
          status,
        );
      case 'locked':
        return draw(
          'locked',
          (own) => {
            const unlock = buildUnlock(own, {
              invoke,
              settings: settings(),
              cameraNow: !cameraHeld,
              opened: () => render(),
              recover: () => drawRecovery(),
            });
            return { dispose: () => unlock.dispose(), wake: () => unlock.wake() };
          },
          status,
        );
      case 'noFace':
        return draw(
          'face',
          (own) => {
            let panel = null;
            const start = button(
              PAGE.setUpFace,
              () => {
                start.remove();
                panel = buildEnrolPanel(own, {
                  onDescriptors: async (descriptors) => {
                    await invoke('reenrol_face', { descriptors });
                    if (!gone) render();
                  },
                });
              },
              { primary: true },
            );
            own.append(card({ title: PAGE.introTitle }, para(PAGE.noFaceLine)), start);
            return () => panel?.dispose();
          },
          status,
        );
      default:
        return draw(
          'intro',
          (own) => {
            own.append(
              card(
                { title: PAGE.introTitle },
                para(PAGE.introLine),
                el('ol', { class: 'safe-levels' }, ...PAGE.introLevels.map((text) => el('li', { text }))),
                para(PAGE.introTime),
                para(PAGE.introMove, 'safe-note'),
                button(PAGE.begin, () => drawSetup('begin'), { primary: true }),
              ),
            );
          },
          status,
        );
    }
  }

  function drawSetup(start) {
    screenShown = 'setup';
    draw('setup', (own) =>
      buildSetup(own, { invoke, start, finished: () => render(), cancelled: () => render() }),
    );
  }

  function drawRecovery() {
    screenShown = 'recovery';
    draw('recovery', (own) =>
      buildRecovery(own, {
        invoke,
        recovered: (enrolment) => drawSetup({ enrolment }),
        back: () => render(),
      }),
    );
  }

  // For the open Safe's contents: the status read again; the screen is drawn again only when
  // the Safe is no longer open. Resolves with the status, or null when it could not be read.
  async function refreshStatus() {
    const mine = ++reads;
    let read;
    try {
      read = { status: await invoke('safe_status') };
    } catch (err) {
      read = { error: errorText(err) };
    }
    if (gone || mine !== reads) return read.status ?? null;
    const state = pageState(read);
    // The same screen stays as it is (a level half done, the contents' tabs); a banner dismissed
    // has hidden itself.
    if (state.screen !== screenShown || state.screen === 'failed' || !shown) drawState(state, read.status);
    else if (state.screen === 'open') lockingHere = false; // a lock asked for did not happen
    return read.status ?? null;
  }

  const unsubscribers = [
    listen('safe://locked', () => {
      const byHand = lockingHere;
      lockingHere = false;
      if (!byHand) cameraHeld = true;
      render();
    }),
    listen('safe://changed', () => {
      // A flow under way (set-up, levels, recovery) reads the status itself when it ends.
      if (shown && ['setup', 'locked', 'recovery', 'face', 'open'].includes(shown.name)) return;
      render();
    }),
    listen('session://changed', (unlocked) => {
      if (unlocked === false) takeDown();
    }),
  ];

  host.append(node);
  invoke('safe_page', { visible: true }).catch(() => {});
  await render();

  return () => {
    gone = true;
    for (const off of unsubscribers) {
      try {
        off?.();
      } catch {
        // a subscription that failed has nothing to undo
      }
    }
    for (const type of ACTIVITY_EVENTS) document.removeEventListener(type, onActivity, { capture: true });
    takeDown();
    node.remove();
    invoke('safe_page', { visible: false }).catch(() => {});
  };
}
