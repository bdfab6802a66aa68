// What the Apps page, its picker, home's Apps tile and Settings' Apps section say about locked
// apps, and the rules under them (a rule's initials and colour, the picker's groups and search),
// computed without the page so that each can be checked in node.
import { counted, isPaused, wayIn } from './texts.js';

// How long a switch's toast stays, and how long a new row is marked.
export const TOGGLE_TOAST_MS = 2200;
export const FLASH_MS = 1400;

// The rules of a settings record, in their order; what is not an object is not a rule.
export const rulesOf = (settings) =>
  Array.isArray(settings?.apps) ? settings.apps.filter((r) => r !== null && typeof r === 'object') : [];

export const isOn = (rule) => rule.enabled !== false;

// A rule's name, else the file name of its path.
export function appName(app) {
  if (typeof app?.name === 'string' && app.name.trim() !== '') return app.name;
  const path = typeof app?.path === 'string' ? app.path.replace(/\/+$/, '') : '';
  return path.slice(path.lastIndexOf('/') + 1) || 'This app';
}

// One or two initials: the first letters of the name's first two words ("Google Chrome" → "GC",
// "signal-desktop" → "SD", "firefox" → "F").
export function initials(name) {
  const words = String(name ?? '')
    .split(/[\s._-]+/u)
    .filter((w) => w !== '');
  const first = (word) => Array.from(word)[0].toUpperCase();
  if (words.length === 0) return '?';
  return words.length === 1 ? first(words[0]) : first(words[0]) + first(words[1]);
}

// The colour behind the initials: hash = hash × 31 + character code over the lower-cased name,
// kept as an unsigned 32-bit number; the hue is the hash modulo 360, so a name keeps its colour.
export function nameHash(name) {
  const lower = String(name ?? '').toLowerCase();
  let hash = 0;
  for (let i = 0; i < lower.length; i += 1) hash = (hash * 31 + lower.charCodeAt(i)) >>> 0;
  return hash;
}
export const nameHue = (name) => nameHash(name) % 360;

// The icon the core answered with, when it is a PNG data address; anything else is no icon.
export const ICON_PREFIX = 'data:image/png;base64,';
export function usableIcon(answer) {
  if (typeof answer !== 'string' || !answer.startsWith(ICON_PREFIX)) return null;
  return /^[A-Za-z0-9+/]+={0,2}$/.test(answer.slice(ICON_PREFIX.length)) ? answer : null;
}

// The Apps page's lead: { title, lead }.
export const appsHead = (status, settings) => ({
  title: 'Apps',
  lead: `Kelvaris asks for ${wayIn(status, settings)} when one of these apps opens.`,
});

// The apps the core could not lock, each as the page shows it.
export const lockWarnings = (status) =>
  Array.isArray(status?.appLockWarnings)
    ? status.appLockWarnings.filter((t) => typeof t === 'string' && t !== '').map((t) => `Not locked: ${t}`)
    : [];

// What the page says with no rules: { title, line, steps: [{ title, line }] }.
export function emptyApps(status, settings) {
  const idle = settings?.idleMinutes;
  const again =
    Number.isInteger(idle) && idle > 0
      ? `When you quit it, when the laptop sleeps, or after ${counted(idle, 'idle minute', 'idle minutes')}.`
      : 'When you quit it, when the laptop sleeps.';
  return {
    title: 'No apps are locked yet',
    line: 'Lock WhatsApp, your browser or a banking app, so nobody can open them on your laptop.',
    steps: [
      { title: 'You open the app', line: '' },
      { title: `Kelvaris asks for ${wayIn(status, settings)}`, line: '' },
      { title: 'It locks again', line: again },
    ],
  };
}

// A rule's line under its name: off, paused, or asking.
export function ruleLine(rule, status, settings, now, formatTime) {
  if (!isOn(rule)) return 'Off — opens without asking';
  if (isPaused(status, now)) return `Paused — opens without asking until ${formatTime(status.pausedUntil)}`;
  return `Asks for ${wayIn(status, settings)} when it opens`;
}

export const switchLabel = (rule) => `Ask before ${appName(rule)} opens`;
export const removeLabel = (rule) => `Stop locking ${appName(rule)}`;

// The toasts of the page's actions.
export const toggledText = (rule, on, way) =>
  on ? `${appName(rule)} asks for ${way} again` : `${appName(rule)} opens without asking for now`;
export const removedText = (rule) => `${appName(rule)} opens without asking now`;
export const addedText = (rule, way) => `${appName(rule)} now asks for ${way} when it opens`;
export const alreadyLockedText = (rule) => `${appName(rule)} is already locked`;

// The rule that already locks what `rule` names: the same path (paths are compared exactly, as
// the system does) or the same id; null when there is none.
export function lockedAlready(rules, rule) {
  const same = (a, b) => typeof a === 'string' && a !== '' && a === b;
  return rules.find((r) => same(r.path, rule.path) || same(r.id, rule.id)) ?? null;
}

// The list with `rule` put back where it was (or at the end when the list got shorter); the list
// as it is when the rule is back already.
export function restored(rules, rule, index) {
  if (lockedAlready(rules, rule)) return rules;
  const next = [...rules];
  next.splice(Math.max(0, Math.min(index, next.length)), 0, rule);
  return next;
}

// Words in the names of common messaging, mail, browser and photo apps: the picker offers apps
// whose name holds one of them first.
export const SUGGESTED_WORDS = Object.freeze([
  'firefox',
  'librewolf',
  'chromium',
  'chrome',
  'brave',
  'vivaldi',
  'opera',
  'epiphany',
  'falkon',
  'microsoft-edge',
  'thunderbird',
  'betterbird',
  'evolution',
  'geary',
  'mail',
  'signal',
  'telegram',
  'whatsapp',
  'element',
  'discord',
  'slack',
  'skype',
  'teams',
  'zoom',
  'pidgin',
  'hexchat',
  'fractal',
  'shotwell',
  'gthumb',
  'eog',
  'loupe',
  'darktable',
  'digikam',
  'gwenview',
  'rawtherapee',
  'ristretto',
  'photos',
]);

export const isSuggested = (name) => {
  const lower = String(name ?? '').toLowerCase();
  return SUGGESTED_WORDS.some((word) => lower.includes(word));
};

// The picker's list from the answer of list_running_apps: { groups: [{ title, items }], first },
// each item { name, path, locked }, `first` the first item that can be picked (Enter picks it) or
// null. Without a search the suggested apps come first and the rest are "Running now"; a search
// matches names and paths, in any letter case. An app the core or the page's rules say is locked
// is shown but cannot be picked. A group without items is left out.
export function pickerGroups(apps, query, rules) {
  const items = (Array.isArray(apps) ? apps : [])
    .filter((a) => a && typeof a === 'object' && typeof a.path === 'string' && a.path !== '')
    .map((a) => ({
      name: appName(a),
      path: a.path,
      locked: a.locked === true || rules.some((r) => r.path === a.path),
    }));
  const q = String(query ?? '')
    .trim()
    .toLowerCase();
  let groups;
  if (q !== '') {
    const matching = items.filter(
      (a) => a.name.toLowerCase().includes(q) || a.path.toLowerCase().includes(q),
    );
    groups = [{ title: 'Matching apps', items: matching }];
  } else {
    groups = [
      { title: 'Suggested', items: items.filter((a) => isSuggested(a.name)) },
      { title: 'Running now', items: items.filter((a) => !isSuggested(a.name)) },
    ];
  }
  groups = groups.filter((g) => g.items.length > 0);
  const first = groups.flatMap((g) => g.items).find((a) => !a.locked) ?? null;
  return { groups, first };
}

// Where the focus goes for an arrow key in the picker: -1 is the search field, 0 … count - 1 the
// entries that take the focus (the apps that can be picked, then "Browse"); null for no move.
export function pickerStep(key, index, count) {
  if (count <= 0) return null;
  if (key === 'ArrowDown') return index + 1 < count ? index + 1 : null;
  if (key === 'ArrowUp') return index >= 0 ? index - 1 : null;
  return null;
}

export const pickerLine = (status, settings) =>
  `Kelvaris asks for ${wayIn(status, settings)} when this app opens.`;

// Home's Apps tile: { value, line }; without settings nothing is guessed.
export function appsTile(status, settings, now, formatTime) {
  if (settings === null || typeof settings !== 'object') return { value: '—', line: '' };
  const on = rulesOf(settings).filter(isOn);
  if (on.length === 0)
    return { value: 'None yet', line: `Ask for ${wayIn(status, settings)} when they open` };
  if (isPaused(status, now))
    return { value: 'Paused', line: `Open without asking until ${formatTime(status.pausedUntil)}` };
  return { value: `${on.length} locked`, line: on.slice(0, 3).map(appName).join(', ') };
}

// Settings' line about locked apps.
export function appsSettingsLine(status, settings) {
  const on = rulesOf(settings).filter(isOn).length;
  if (on === 0) return 'No apps are locked yet.';
  const way = wayIn(status, settings);
  return on === 1 ? `1 app asks for ${way} when it opens.` : `${on} apps ask for ${way} when they open.`;
}

// What app lock cannot do on this system.
export const LIMITS = Object.freeze({
  title: 'What Kelvaris can’t lock',
  lines: Object.freeze([
    'System processes and Kelvaris itself are never locked.',
    'Apps of other users, or apps running as administrator (root), can’t be held back.',
    'Scripts, AppImages and sandboxed apps (Flatpak, Snap) can’t be locked by their path.',
  ]),
});
