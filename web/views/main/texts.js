// What the shell and its pages say about the program's state, computed from the app_status answer
// and the settings record without touching the page, so that every text can be checked in node.

// Texts with a count use the singular for exactly 1 and the plural otherwise (0 apps, 2 apps).
export const plural = (n, one, many) => (n === 1 ? one : many);
export const counted = (n, one, many) => `${n} ${plural(n, one, many)}`;

// How long a notice of the core stays on screen.
export const NOTICE_ERR_MS = 12000;
export const NOTICE_MS = 6000;
const TOAST_KINDS = new Set(['info', 'ok', 'err']);

// The toast for one notice {kind, text}: "err" notices stay longer; a kind the page has no style
// for shows as info. Null for something that is not a notice.
export function noticeToast(notice) {
  if (!notice || typeof notice !== 'object' || typeof notice.text !== 'string' || notice.text === '')
    return null;
  const kind = TOAST_KINDS.has(notice.kind) ? notice.kind : 'info';
  return { text: notice.text, kind, duration: notice.kind === 'err' ? NOTICE_ERR_MS : NOTICE_MS };
}

// Paused means the pause's end lies ahead; a pause whose end has passed waits for the next
// status to clear it.
export const isPaused = (status, now) => typeof status?.pausedUntil === 'number' && status.pausedUntil > now;
export const pauseEnded = (status, now) =>
  typeof status?.pausedUntil === 'number' && status.pausedUntil <= now;

// A record without methods allows all three, as the settings reader does.
function methodsOf(settings) {
  const m =
    settings && typeof settings.methods === 'object' && settings.methods !== null ? settings.methods : {};
  return { face: m.face !== false, os: m.os !== false, pin: m.pin !== false };
}

// The way in that the pages name: the face when one is enrolled and allowed, else the PIN with
// the system's own check when that is allowed and can be used here, else the PIN.
export function wayIn(status, settings) {
  const methods = methodsOf(settings);
  if (status?.faceEnrolled === true && methods.face) return 'your face';
  const os = status?.osBiometric;
  if (methods.os && os && os.available === true && typeof os.label === 'string' && os.label !== '') {
    return `your PIN or ${os.label}`;
  }
  return 'your PIN';
}

export const enabledApps = (settings) =>
  Array.isArray(settings?.apps)
    ? settings.apps.filter((r) => r && typeof r === 'object' && r.enabled !== false).length
    : 0;

const hasSettings = (settings) => settings !== null && typeof settings === 'object';

// The side bar's status button: { paused, title, line }. Without settings the line is left out
// rather than guessed.
export function sidebarStatus(status, settings, now, formatTime) {
  if (isPaused(status, now))
    return { paused: true, title: 'Paused', line: `Back on at ${formatTime(status.pausedUntil)}` };
  const line = hasSettings(settings)
    ? `Lid lock ${settings.lockOnWake === false ? 'off' : 'on'} · ${counted(enabledApps(settings), 'app', 'apps')}`
    : '';
  return { paused: false, title: "You're protected", line };
}

// The side bar's pause button: resumes while paused, else pauses for PAUSE_MINUTES.
export const PAUSE_MINUTES = 15;
export function pauseButton(status, now) {
  return isPaused(status, now)
    ? { text: 'Resume', title: 'Turn protection back on now', minutes: 0 }
    : { text: 'Pause', title: `Pause protection for ${PAUSE_MINUTES} minutes`, minutes: PAUSE_MINUTES };
}
export const LOCK_BUTTON = Object.freeze({ text: 'Lock now', title: 'Lock everything now (Ctrl+Alt+L)' });

// The toast after a pause began or ended: a pause names its end and offers to resume.
export const RESUMED = 'Protection is back on';
export const pausedUntil = (end, formatTime) => `Protection paused until ${formatTime(end)}`;

// The program's version as the side bar and Settings › About show it: { short, full, name }, where
// name is what the side bar's brand is called in the accessibility tree. Without a version (an
// empty one included) only the program's name is left.
export function versionTexts(status) {
  const version = typeof status?.version === 'string' && status.version !== '' ? status.version : null;
  if (version === null) return { short: '', full: 'Kelvaris', name: 'Kelvaris' };
  return { short: `v${version}`, full: `Kelvaris ${version}`, name: `Kelvaris, version ${version}` };
}

// The home page's hero: { paused, title, line, chips, action }, each chip { text, tone, page,
// section } with tone "on", "off" or "paused" and the page (and its section) the chip opens; the
// chips of parts this build does not have are not shown. The action is the main button's text
// (while paused it resumes protection), or null when this build has none.
export function homeHero(status, settings, now, formatTime) {
  const paused = isPaused(status, now);
  const way = wayIn(status, settings);
  const hero = paused
    ? {
        paused,
        title: 'Protection is paused',
        line: `Back on at ${formatTime(status.pausedUntil)}. Locked apps and Lid lock won't ask for ${way} until then.`,
        action: 'Resume protection',
      }
    : {
        paused,
        title: 'You’re protected',
        line: `Kelvaris asks for ${way} before anyone gets in.`,
        action: null,
      };

  const chips = [];
  if (hasSettings(settings)) {
    const protection = { page: 'settings', section: 'protection' };
    const apps = { page: 'apps', section: null };
    const lidOn = settings.lockOnWake !== false;
    if (!lidOn) chips.push({ text: 'Lid lock off', tone: 'off', ...protection });
    else
      chips.push(
        paused
          ? { text: 'Lid lock paused', tone: 'paused', ...protection }
          : { text: 'Lid lock on', tone: 'on', ...protection },
      );
    chips.push(
      paused
        ? { text: 'App lock paused', tone: 'paused', ...apps }
        : { text: `${counted(enabledApps(settings), 'app', 'apps')} locked`, tone: 'on', ...apps },
    );
    if (settings.walkAway === true) {
      chips.push(
        paused
          ? { text: 'Walk-away lock paused', tone: 'paused', ...protection }
          : { text: 'Walk-away lock on', tone: 'on', ...protection },
      );
    }
  }
  return { ...hero, chips };
}

// The banner about failed attempts since they were last looked at, or null for none.
export function intruderBanner(unseen) {
  if (!Number.isInteger(unseen) || unseen <= 0) return null;
  return unseen === 1
    ? 'Someone tried to get in once while you were away.'
    : `Someone tried to get in ${unseen} times while you were away.`;
}

// The count on the Activity navigation button: the unseen attempts, except on that page; null for
// no badge.
export function navBadge(status, page) {
  const unseen = status?.unseenIntruders;
  if (page === 'activity' || !Number.isInteger(unseen) || unseen <= 0) return null;
  return String(unseen);
}

// The clock time of an epoch-milliseconds moment, as the user's locale writes it.
export const formatTime = (ms) =>
  new Date(ms).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
