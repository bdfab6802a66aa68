// The page in headless Chromium: the unlocked shell (home, apps, activity and about), its keys and
// its theme, the setup wizard and its face enrolment panel, the walk-away view and the app-lock
// window, against a stand-in bridge. Screenshots go to the folder given as the first
// argument. Exits 77 (skipped) when Chromium or playwright-core is missing.
//
//   node web/tests/browser.mjs [screenshot folder]
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

import { pageFile, relativePath, servePage } from './page-server.mjs';
import { check, finish } from './checks.mjs';
import { checkSafe, checkSafeLevels } from './browser-safe.mjs';

const CHROMIUM = '/usr/bin/chromium';
const SKIP = 77;
const shots = process.argv[2] ?? mkdtempSync(join(tmpdir(), 'kelvaris-shots-'));
const WAIT_MS = 60000; // a generous deadline for every condition: the machine may be loaded

if (!existsSync(CHROMIUM)) {
  console.log(`skipped: ${CHROMIUM} is not installed (Debian package chromium)`);
  process.exit(SKIP);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log('skipped: playwright-core is not installed (scripts/setup.sh runs npm ci)');
  process.exit(SKIP);
}

// --- the page's files, served as the program serves them ----------------------------------------

const server = await servePage((urlPath) => {
  const rel = relativePath(urlPath);
  return rel === null ? null : pageFile(rel);
});
const { base } = server;

// --- the stand-in bridge ----------------------------------------------------------------------------

const STATUS = {
  version: '0.1.0',
  platform: 'linux',
  setupDone: true,
  unlocked: true,
  faceEnrolled: true,
  faceNeedsReenrol: false,
  osBiometric: { available: true, kind: 'polkit', label: 'your login password' },
  pausedUntil: null,
  unseenIntruders: 0,
  appLockWarnings: [],
  keptCopies: 0,
  vaultError: null,
  earlierSetupKeyAt: null,
  vaultRestored: false,
  existingVault: false,
  mainShown: true,
  recoveryHere: false,
  pinRestore: false,
  interruptedLocks: [],
};
const SETTINGS = {
  faceRules: 2,
  faceThreshold: 0.72,
  requiredFrames: 4,
  liveness: 'standard',
  methods: { face: true, os: true, pin: true },
  lockOnWake: true,
  lockAtLogin: true,
  startAtLogin: true,
  apps: [
    { id: 'app-0123456789abcdef', name: 'Mail', path: '/usr/bin/mail-client', enabled: true },
    { id: 'app-fedcba9876543210', name: 'Photos', path: '/usr/bin/photos', enabled: false },
  ],
  idleMinutes: 5,
  intruderPhoto: true,
  walkAway: false,
  walkAwaySeconds: 10,
  contextMenu: false,
};
const RUNNING = [
  { name: 'firefox-esr', path: '/usr/lib/firefox-esr/firefox-esr' },
  { name: 'gedit', path: '/usr/bin/gedit' },
  { name: 'mail-client', path: '/usr/bin/mail-client' },
  { name: 'nautilus', path: '/usr/bin/nautilus' },
];
const MAIL_ICON =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';
// An app-lock challenge without the face, so that no camera is needed.
const CHALLENGE = {
  kind: 'app',
  appName: 'Mail',
  methods: ['pin', 'recovery'],
  osBiometric: { available: false, kind: 'none', label: '' },
  liveness: 'standard',
  requiredFrames: 4,
  faceNeedsReenrol: false,
  cancellable: true,
  pending: true,
};
const CHALLENGE_ID = 'ch-0123456789abcdef01234567';
const NOTICE = 'Kelvaris will quit when the running jobs are done.';
const SUPPORT_ERROR = 'no web browser could be started';

// Runs in the page before its own scripts: the two globals of BRIDGE.md, answering from the
// config, and a record of every call and of every toast shown. A page may set
// window.__stubOverrides ({ status, intruders, settings, running }) in a script of its own before
// it loads.
function installStub(config) {
  const calls = [];
  const toasts = [];
  const listeners = new Set();
  let notices = config.notices;
  const overrides = () => window.__stubOverrides ?? {};
  let intruders = null; // taken from the config or the overrides at the first call
  let seen = false;
  let pausedUntil; // the status's until a pause is asked for
  const pausing = () => (pausedUntil === undefined ? {} : { pausedUntil });
  const intruderList = () => (intruders ??= [...(overrides().intruders ?? config.intruders)]);
  // The settings and the new recovery key as the core keeps them; the waiting key outlives a
  // reload of the page, as it does in the program.
  let settings = null; // taken from the config or the overrides at the first call
  const waiting = {
    get: () => sessionStorage.getItem('stub.waitingKey'),
    set: (key) =>
      key === null
        ? sessionStorage.removeItem('stub.waitingKey')
        : sessionStorage.setItem('stub.waitingKey', key),
  };
  const clamp = (n, lo, hi) => Math.min(hi, Math.max(lo, n));
  const answers = {
    app_status: () => ({
      ...config.status,
      ...overrides().status,
      ...(seen ? { unseenIntruders: 0 } : {}),
      ...pausing(),
    }),
    pause: ({ minutes }) => ((pausedUntil = minutes === 0 ? null : Date.now() + minutes * 60000), null),
    lock_now: () => null,
    cover_done: () => null,
    get_settings: () => {
      if (overrides().settingsFail) throw overrides().settingsFail;
      return (settings ??= overrides().settings ?? config.settings);
    },
    set_settings: ({ settings: next }) =>
      (settings = {
        ...next,
        requiredFrames: clamp(next.requiredFrames, 3, 12),
        walkAwaySeconds: clamp(next.walkAwaySeconds, 5, 300),
      }),
    recovery_status: () => ({ createdAt: Date.UTC(2026, 4, 1, 9, 30), lastUsedAt: null }),
    regenerate_recovery: () => {
      waiting.set('ABCD-EFGH-JKMN-PQRS-TVWX-YZ23');
      return waiting.get();
    },
    recovery_waiting: () => waiting.get(),
    recovery_closed: ({ key }) => {
      if (waiting.get() === key) waiting.set(null);
      return null;
    },
    change_pin: () => null,
    restore_vault: () => ({ recoveryKey: 'ABCD-EFGH-JKMN-PQRS-TVWX-YZ23' }),
    'shell:pick': ({ title }) =>
      title === 'Choose an app to lock'
        ? ['/usr/bin/gedit']
        : title === 'Choose files or photos to lock'
          ? ['/home/user/Pictures/beach.jpg', '/home/user/notes.txt']
          : title === 'Choose a folder to search for locked files'
            ? ['/media/usb/old laptop']
            : ['/home/user/Documents/Kelvaris recovery kit.txt'],
    // The vault: its rows from the overrides (a text is a failure), or those the page set in
    // window.__stubVault; the paths handed to vault_add are kept there too.
    vault_list: () => {
      const rows = window.__stubVault?.rows ?? overrides().vault ?? [];
      if (typeof rows === 'string') throw rows;
      return rows;
    },
    vault_add: ({ paths }) => {
      window.__stubVault = { ...window.__stubVault, added: paths };
      return null;
    },
    vault_forget: () => null,
    vault_lock_new: () => null,
    vault_thumbnail: ({ id }) => config.thumbs?.[id] ?? null,
    vault_interrupted_seen: () => null,
    vault_open: () => null,
    vault_unlock: () => ({ ok: true, error: null, kept: 0 }),
    vault_relock_session: () => ({ saved: 0, kept: 0, removed: 0, added: 0, leftOpen: 0 }),
    vault_scan: () => ({ added: 2, otherVault: 0 }),
    vault_kept_open: () => null,
    vault_kept_clear: () => null,
    vault_restored_dismiss: () => null,
    // App lock: the running apps, a rule for a program file (a script is refused), and icons for
    // some paths.
    list_running_apps: () =>
      (overrides().running ?? config.running).map((app) => ({
        ...app,
        locked: (settings ?? config.settings).apps.some((r) => r.path === app.path),
      })),
    app_rule_from_path: ({ path }) => {
      if (path.endsWith('.sh')) throw 'pick an application (a program file, not a script)';
      const name = path.slice(path.lastIndexOf('/') + 1);
      return { id: `app-${name.padEnd(16, '0').slice(0, 16)}`, name, path, enabled: true };
    },
    app_icon: ({ path }) => config.icons[path] ?? null,
    notices_take: () => notices.splice(0),
    presence: () => null,
    intruder_list: () => intruderList(),
    intruder_mark_seen: () => ((seen = true), null),
    intruder_clear: () => ((intruders = []), null),
    // The setup wizard's commands; a PIN other than 135790 does not restore.
    setup_begin: () => null,
    setup_set_pin: () => null,
    setup_recovery_key: () => 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ',
    setup_save_recovery: () => true,
    setup_finish: () => null,
    restore_with_pin: ({ pin }) => {
      if (pin !== '135790') throw "That PIN isn't right.";
      return null;
    },
    'shell:autostart': () => null,
    // The lock view's commands: a challenge as the config or the overrides describe it; the PIN
    // 135790 is right.
    challenge_info: ({ id }) => ({ ...config.challenge, ...overrides().challenge, id }),
    verify_pin: ({ pin }) => ({
      ok: pin === '135790',
      reason: pin === '135790' ? null : 'wrongPin',
      captureIntruder: false,
      retryAfterMs: 0,
    }),
    challenge_cancel: () => null,
    challenge_open: () => 'ch-fedcba9876543210fedcba98',
    hide_main: () => null,
  };
  const invoke = (cmd, argsJson = '{}') => {
    calls.push({ cmd, args: JSON.parse(argsJson) });
    // A check may answer commands of its own (window.__stubCommands, set before the page loads).
    const own = window.__stubCommands;
    if (own && Object.hasOwn(own, cmd))
      return Promise.resolve()
        .then(() => own[cmd](JSON.parse(argsJson)))
        .then((answer) => JSON.stringify(answer));
    if (cmd === 'open_support') return Promise.reject(config.supportError);
    if (!Object.hasOwn(answers, cmd)) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(JSON.stringify(answers[cmd](JSON.parse(argsJson))));
    } catch (err) {
      return Promise.reject(err);
    }
  };
  const listen = (fn) => {
    listeners.add(fn);
    return () => listeners.delete(fn);
  };
  Object.defineProperty(window, '__kelvarisBridge', { value: Object.freeze({ version: 1, invoke, listen }) });
  Object.defineProperty(window, '__kelvarisEmit', {
    value: (name, payloadJson) => {
      for (const fn of [...listeners]) fn(name, payloadJson);
    },
  });
  window.__stub = { calls, toasts };
  new MutationObserver((records) => {
    for (const r of records) {
      for (const node of r.addedNodes) {
        if (node.nodeType === 1 && node.classList.contains('toast')) {
          toasts.push({ kind: node.className, text: node.querySelector('.toast-text')?.textContent ?? '' });
        }
      }
    }
  }).observe(document, { childList: true, subtree: true });
}

// --- screenshots: a blank one has (almost) a single colour -----------------------------------------

// The pixels of an 8-bit RGB or RGBA PNG without interlacing, as Chromium writes them.
function decodePng(buf) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const [depth, colour, , , interlace] = data.subarray(8, 13);
      if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6))
        throw new Error('unexpected PNG form');
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x += 1) {
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, channels, pixels: out };
}

// How many colours the picture has and what share of it differs from its commonest colour.
function variety(png) {
  const { width, height, channels, pixels } = decodePng(png);
  const counts = new Map();
  for (let i = 0; i < width * height; i += 1) {
    const o = i * channels;
    const key = (pixels[o] << 16) | (pixels[o + 1] << 8) | pixels[o + 2];
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const commonest = Math.max(...counts.values());
  return { colours: counts.size, other: 1 - commonest / (width * height) };
}

// --- the checks -------------------------------------------------------------------------------------

const same = (name, got, want) =>
  check(
    name,
    JSON.stringify(got) === JSON.stringify(want),
    `got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`,
  );

async function screenshot(page, name) {
  const png = await page.screenshot({ path: join(shots, `${name}.png`), animations: 'disabled' });
  const v = variety(png);
  check(
    `${name}.png is not blank`,
    v.colours >= 16 && v.other >= 0.05,
    `${v.colours} colours, ${(v.other * 100).toFixed(1)} % off the background`,
  );
}

const texts = (page, selector) => page.locator(selector).allTextContents();

// Chromium's own accessibility tree, as a screen reader would get it: every node that is not left
// out, as { role, name, groups } with the names of the groups it is in, nearest first.
async function accessibilityTree(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  return nodes
    .filter((n) => !n.ignored)
    .map((n) => {
      const groups = [];
      for (let up = byId.get(n.parentId); up; up = byId.get(up.parentId)) {
        if (!up.ignored && up.role?.value === 'group') groups.push(up.name?.value ?? '');
      }
      return { role: n.role?.value ?? '', name: n.name?.value ?? '', groups };
    });
}
// The nearest group of each node with this role and name.
const groupsOf = (tree, role, name) =>
  tree.filter((n) => n.role === role && n.name === name).map((n) => n.groups[0] ?? null);
const focused = (page) => page.evaluate(() => document.activeElement?.textContent ?? '');
const background = (page) =>
  page.evaluate(() => getComputedStyle(document.querySelector('.shell')).backgroundColor);

// Three small JPEG pictures of different colours, drawn by the browser itself.
const photos = (page) =>
  page.evaluate(() =>
    ['#c0392b', '#2e86c1', '#28b463'].map((colour) => {
      const canvas = document.createElement('canvas');
      canvas.width = 96;
      canvas.height = 72;
      const g = canvas.getContext('2d');
      g.fillStyle = colour;
      g.fillRect(0, 0, 96, 72);
      return canvas.toDataURL('image/jpeg');
    }),
  );

// The Activity page on a fixed clock (noon of 20 May 2026, local time) with five attempts, two of
// them not seen yet: the badge and the banner, grouping by day, ages, the viewer and "Clear all".
async function checkActivity(context, watch, [red, blue, green]) {
  const now = new Date(2026, 4, 20, 12, 0, 0).getTime();
  const tenth = new Date(2026, 4, 10, 9, 0, 0).getTime();
  const MIN = 60000;
  const intruders = [
    { id: 'a', at: now - 30000, method: 'face', context: 'wake', image: red },
    { id: 'b', at: now - 5 * MIN, method: 'os', context: 'app:Mail', image: blue },
    { id: 'c', at: now - 180 * MIN, method: 'pin', context: 'main', image: '' },
    { id: 'd', at: now - 1440 * MIN, method: 'recovery', context: 'quit', image: green },
    { id: 'e', at: tenth, method: 'pin', context: 'pause', image: 'javascript:alert(1)' },
  ];
  const page = await context.newPage();
  watch(page);
  await page.clock.setFixedTime(now);
  await page.addInitScript(
    (o) => {
      window.__stubOverrides = o;
    },
    {
      status: {
        unseenIntruders: 2,
        osBiometric: { available: true, kind: 'polkit', label: 'Login password' },
      },
      intruders,
    },
  );
  await page.bringToFront();
  await page.goto(`${base}/index.html`);
  await page.locator('.tile-activity .tile-line', { hasText: 'Last:' }).waitFor();
  same(
    'home tile',
    await texts(page, '.tile-activity .tile-title, .tile-activity .tile-value, .tile-activity .tile-line'),
    ['Activity', '2 new attempts', 'Last: Someone tried to unlock your laptop — photo taken · just now'],
  );
  same('the badge on Activity', await texts(page, '.nav-badge:not([hidden])'), ['2']);
  same('the banner', await texts(page, '.banner-text, .banner-action'), [
    'Someone tried to get in 2 times while you were away.',
    'See who',
  ]);

  await page.getByRole('button', { name: 'See who' }).click();
  await page.locator('.page-activity .activity-item').first().waitFor();
  const longDate = await page.evaluate(
    (t) => new Date(t).toLocaleDateString(undefined, { dateStyle: 'long' }),
    tenth,
  );
  same('activity head', await texts(page, '.page-activity .page-title, .page-activity .page-lead'), [
    'Who tried to get in',
    'When someone gets it wrong twice, Kelvaris notes it here — with a photo when the camera is on. Everything is encrypted and never leaves this laptop.',
  ]);
  same('days', await texts(page, '.activity-day'), ['Today', 'Yesterday', longDate]);
  same('attempts', await texts(page, '.activity-title'), [
    'Someone tried to unlock your laptop — photo taken',
    'Someone tried to open Mail — photo taken',
    'Someone tried to open Kelvaris',
    'Someone tried to quit Kelvaris — photo taken',
    'Someone tried to pause Kelvaris',
  ]);
  const lines = await texts(page, '.activity-line');
  same(
    'methods and ages',
    lines.map((l) => [l.split(' · ')[0], l.split(' · ').at(-1)]),
    [
      ['Face didn’t match', 'just now'],
      ['Login password didn’t recognise them', '5 min ago'],
      ['Wrong PIN', '3 hours ago'],
      ['Wrong recovery key', '1 day ago'],
      ['Wrong PIN', '10 days ago'],
    ],
  );
  same(
    'only the stored JPEG pictures are shown',
    await page.locator('.activity-thumb').evaluateAll((imgs) => imgs.map((i) => i.src)),
    [red, blue, green],
  );
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'intruder_mark_seen'));
  await page.waitForFunction(() => document.querySelectorAll('.nav-badge:not([hidden])').length === 0);
  check(
    'seen: the badge clears and no banner shows on Activity',
    (await page.locator('.banner').count()) === 0,
  );
  await screenshot(page, 'activity');

  // The viewer, from the second photo: older by key and button, newer back to the first.
  const viewerTitle = () => page.locator('.viewer-title').textContent();
  await page.locator('.activity-photo').nth(1).click();
  await page.locator('.viewer').waitFor();
  same(
    'the viewer shows the picked photo',
    [await viewerTitle(), await page.locator('.viewer-photo').getAttribute('src')],
    ['Someone tried to open Mail — photo taken', blue],
  );
  await page.keyboard.press('ArrowRight');
  same(
    'ArrowRight shows the older photo',
    await viewerTitle(),
    'Someone tried to quit Kelvaris — photo taken',
  );
  check('"Older" stops at the oldest photo', await page.getByRole('button', { name: 'Older' }).isDisabled());
  await screenshot(page, 'activity-viewer');
  await page.keyboard.press('ArrowLeft');
  await page.getByRole('button', { name: 'Newer' }).click();
  same(
    'newer twice reaches the newest',
    await viewerTitle(),
    'Someone tried to unlock your laptop — photo taken',
  );
  check('"Newer" stops at the newest photo', await page.getByRole('button', { name: 'Newer' }).isDisabled());
  await page.keyboard.press('Escape');
  await page.locator('.viewer').waitFor({ state: 'detached' });

  // Clear all, confirmed.
  await page.getByRole('button', { name: 'Clear all' }).click();
  same('the question', await texts(page, '.dialog-title, .dialog-text'), [
    'Clear Activity?',
    'Every attempt and its photo is deleted. This can’t be undone.',
  ]);
  await page.getByRole('button', { name: 'Delete all' }).click();
  await page.locator('.activity-empty').waitFor();
  same('cleared: all quiet', await texts(page, '.activity-empty-title, .activity-title'), ['All quiet']);
  check('"Clear all" goes with the list', await page.getByRole('button', { name: 'Clear all' }).isHidden());
  await page.waitForFunction(() => window.__stub.toasts.some((t) => t.text === 'Activity cleared'));
  check(
    'the toast says so',
    (await page.evaluate(() => window.__stub.toasts)).some(
      (t) => t.kind === 'toast toast-ok' && t.text === 'Activity cleared',
    ),
  );

  await page.keyboard.press('Control+1');
  await page.locator('.tile-activity .tile-line', { hasText: 'No failed attempts recorded' }).waitFor();
  same('home tile after clearing', await texts(page, '.tile-activity .tile-value'), ['All quiet']);
  await page.keyboard.press('Control+5');
  await page.locator('.activity-empty').waitFor();
  check('Ctrl+5 opens Activity', (await page.locator('.page-home').count()) === 0);
  same(
    'the intruder commands called, in order',
    (await page.evaluate(() => window.__stub.calls))
      .map((c) => c.cmd)
      .filter((c) => c.startsWith('intruder_')),
    [
      'intruder_list',
      'intruder_list',
      'intruder_mark_seen',
      'intruder_clear',
      'intruder_list',
      'intruder_list',
      'intruder_list',
      'intruder_mark_seen',
    ],
  );
  await page.close();
}

// Home's Apps tile and checklist, the Apps page (icons and initials, the warnings, a switch,
// remove and Undo), the picker (groups, search, keys, Browse) and Settings' way there; then the
// page without rules and the picker without running apps.
async function checkApps(context, watch) {
  const page = await context.newPage();
  watch(page);
  await page.bringToFront();
  await page.goto(`${base}/index.html`);
  await page.locator('.hero-title').waitFor();
  same(
    'the Apps tile',
    await texts(page, '.tile-apps .tile-title, .tile-apps .tile-value, .tile-apps .tile-line'),
    ['Apps', '1 locked', 'Mail'],
  );
  same(
    'the checklist',
    await texts(
      page,
      '.checklist-heading, .checklist-line, .checklist-ring, .checklist-title, .checklist-tag',
    ),
    [
      'Get started',
      'Two small steps to get the most out of Kelvaris.',
      '1 of 2 done',
      'Add an app',
      'Test your face',
      'Next',
    ],
  );
  await page.getByRole('button', { name: '1 app locked' }).click();
  await page.locator('.page-apps').waitFor();
  same('the apps chip opens Apps', await texts(page, '.page-apps .page-title, .page-apps .page-lead'), [
    'Apps',
    'Kelvaris asks for your face when one of these apps opens.',
  ]);
  same('the rules', await texts(page, '.app-name, .app-line'), [
    'Mail',
    'Asks for your face when it opens',
    'Photos',
    'Off — opens without asking',
  ]);
  await page.locator('.app-row img.app-icon').waitFor();
  same(
    'an icon where the core has a PNG, initials on a colour of the name elsewhere',
    await page
      .locator('.app-avatar')
      .evaluateAll((nodes) =>
        nodes.map((n) =>
          n.tagName === 'IMG' ? 'icon' : `${n.textContent} ${n.style.getPropertyValue('--app-hue')}`,
        ),
      ),
    ['icon', 'P 9'],
  );
  same('limits', await texts(page, '.apps-limits summary'), ['What Kelvaris can’t lock']);

  // A warning from the core: a toast, and the status's warnings on the page.
  await page.evaluate(() => {
    window.__stubOverrides = { status: { appLockWarnings: ['Slack runs as administrator (root)'] } };
    window.__kelvarisEmit('applock://warning', JSON.stringify('Slack runs as administrator (root)'));
  });
  await page.locator('.apps-warning').waitFor();
  same('the warning', await texts(page, '.apps-warning'), ['Not locked: Slack runs as administrator (root)']);
  same('the warning as a toast', (await page.evaluate(() => window.__stub.toasts)).at(-1), {
    kind: 'toast toast-err',
    text: 'Slack runs as administrator (root)',
  });

  const lastApps = () =>
    page.evaluate(() =>
      window.__stub.calls
        .filter((c) => c.cmd === 'set_settings')
        .at(-1)
        ?.args.settings.apps.map((r) => `${r.name}${r.enabled ? '' : ' (off)'}`),
    );
  const lastToast = async (text) => {
    await page.waitForFunction((t) => window.__stub.toasts.some((x) => x.text === t), text);
    return text;
  };
  await page.getByRole('switch', { name: 'Ask before Photos opens' }).click();
  same(
    'a switch toasts',
    await lastToast('Photos asks for your face again'),
    'Photos asks for your face again',
  );
  same('and saves', await lastApps(), ['Mail', 'Photos']);

  await page.getByRole('button', { name: 'Stop locking Mail' }).click();
  await lastToast('Mail opens without asking now');
  same('removed', await texts(page, '.app-name'), ['Photos']);
  await page.getByRole('button', { name: 'Undo' }).click();
  await page.waitForFunction(() => document.querySelectorAll('.app-row').length === 2);
  same('Undo puts it back where it was', await texts(page, '.app-name'), ['Mail', 'Photos']);

  // The picker.
  await page.locator('.apps-head').getByRole('button', { name: 'Add an app' }).click();
  await page.locator('.picker-group').first().waitFor();
  same('the picker', await texts(page, '.picker .dialog-title, .picker .dialog-text, .picker-group'), [
    'Add an app',
    'Kelvaris asks for your face when this app opens.',
    'Suggested',
    'Running now',
  ]);
  same(
    'its apps, the locked one marked',
    await page
      .locator('.picker-items .picker-item')
      .evaluateAll((nodes) =>
        nodes.map((n) => `${n.querySelector('.picker-name').textContent}${n.disabled ? ' Locked' : ''}`),
      ),
    ['firefox-esr', 'mail-client Locked', 'gedit', 'nautilus'],
  );
  await screenshot(page, 'apps-picker');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  same(
    'the arrows step over the locked app',
    await page.evaluate(() => document.activeElement.querySelector('.picker-name')?.textContent),
    'gedit',
  );
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.type('NAUT');
  same('a search', await texts(page, '.picker-group, .picker-items .picker-name'), [
    'Matching apps',
    'nautilus',
  ]);
  await page.keyboard.press('Enter');
  await lastToast('nautilus now asks for your face when it opens');
  same('Enter picked the match', await texts(page, '.app-name'), ['Mail', 'Photos', 'nautilus']);
  check('the new row is marked', (await page.locator('.app-row-new .app-name').textContent()) === 'nautilus');
  await page.waitForFunction(() => document.querySelectorAll('.app-row-new').length === 0);

  await page.locator('.apps-head').getByRole('button', { name: 'Add an app' }).click();
  await page.getByRole('button', { name: /Browse for an app/ }).click();
  await lastToast('gedit now asks for your face when it opens');
  same(
    'Browse asks for any program file from /usr/bin',
    (await page.evaluate(() => window.__stub.calls.filter((c) => c.cmd === 'shell:pick'))).at(-1).args,
    { title: 'Choose an app to lock', filters: [], folders: false, multiple: false, startDir: '/usr/bin' },
  );
  await page.locator('.apps-head').getByRole('button', { name: 'Add an app' }).click();
  await page.getByRole('button', { name: /Browse for an app/ }).click();
  same('an app picked twice', await lastToast('gedit is already locked'), 'gedit is already locked');
  check('is not added again', (await page.locator('.app-row').count()) === 4);
  await page.keyboard.press('Escape');
  await page.locator('.scrim').waitFor({ state: 'detached' });
  await screenshot(page, 'apps');

  await page.keyboard.press('Control+6');
  await page.locator('.page-settings').waitFor();
  same("Settings' line", await texts(page, '#settings-apps .set-help'), [
    '4 apps ask for your face when they open.',
    'Adds a right-click entry for files and folders.',
    'Runs quietly in the tray.',
  ]);
  await page.getByRole('button', { name: 'Manage apps' }).click();
  await page.locator('.page-apps').waitFor();
  check('"Manage apps" opens Apps', (await page.locator('.page-settings').count()) === 0);
  await page.close();

  // No rules and no running apps.
  const empty = await context.newPage();
  watch(empty);
  await empty.addInitScript(
    (settings) => {
      window.__stubOverrides = { settings, running: [] };
    },
    { ...SETTINGS, apps: [], idleMinutes: 0 },
  );
  await empty.bringToFront();
  await empty.goto(`${base}/index.html`);
  await empty.locator('.hero-title').waitFor();
  same('the tile with no apps', await texts(empty, '.tile-apps .tile-value, .tile-apps .tile-line'), [
    'None yet',
    'Ask for your face when they open',
  ]);
  await empty.keyboard.press('Control+4');
  await empty.locator('.apps-empty').waitFor();
  same(
    'the empty page',
    await texts(empty, '.apps-empty-title, .apps-empty-line, .apps-step-title, .apps-step-line'),
    [
      'No apps are locked yet',
      'Lock WhatsApp, your browser or a banking app, so nobody can open them on your laptop.',
      'You open the app',
      'Kelvaris asks for your face',
      'It locks again',
      'When you quit it, when the laptop sleeps.',
    ],
  );
  await screenshot(empty, 'apps-empty');
  await empty.locator('.apps-empty').getByRole('button', { name: 'Add an app' }).click();
  await empty.locator('.picker-none', { hasText: 'No apps are running' }).waitFor();
  check(
    'Browse is offered without running apps',
    await empty.getByRole('button', { name: /Browse for an app/ }).isVisible(),
  );
  await empty.close();
}

// The settings page: a switch and the number fields save through the core, whose answer the page
// shows; a new recovery key stays on screen until it is closed, and comes back after a reload.
async function checkSettings(context, watch) {
  const page = await context.newPage();
  watch(page);
  await page.bringToFront();
  await page.goto(`${base}/index.html`);
  await page.locator('.hero-title').waitFor();
  await page.keyboard.press('Control+6');
  await page.locator('.page-settings').waitFor();
  same('settings sections', await texts(page, '.set-heading'), [
    'Protection',
    'Face',
    'Getting back in',
    'Apps',
    'Safe',
    'About',
    'Careful',
  ]);
  same('the section bar', await texts(page, '.set-chip'), [
    'Protection',
    'Face',
    'Apps',
    'Safe',
    'About',
    'Careful',
  ]);
  await page.locator('.set-help', { hasText: 'Made ' }).waitFor();
  // A row's title names it in the accessibility tree, so that its button is heard with it.
  const tree = await accessibilityTree(page);
  same('the version row', groupsOf(tree, 'StaticText', 'Kelvaris 0.1.0'), ['Version']);
  same('"Read it" is in its row', groupsOf(tree, 'button', 'Read it'), ['Honest security']);
  same('"Contact support" is in its row', groupsOf(tree, 'button', 'Contact support'), ['Help and support']);
  same('"Change PIN" is in its row', groupsOf(tree, 'button', 'Change PIN'), ['PIN']);
  same(
    'the recovery key row',
    tree.filter((n) => n.role === 'StaticText' && n.name.includes('Made ')).map((n) => n.groups[0]),
    ['Recovery key'],
  );
  const lastSaved = () =>
    page.evaluate(() => window.__stub.calls.filter((c) => c.cmd === 'set_settings').at(-1)?.args.settings);
  const saves = () => page.evaluate(() => window.__stub.calls.filter((c) => c.cmd === 'set_settings').length);

  await page.getByRole('switch', { name: 'Lock on wake' }).click();
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'set_settings'));
  same('a switch saves the record with its change', (await lastSaved()).lockOnWake, false);
  await page.locator('.set-saved:not([hidden])').waitFor();
  check('"Saved" shows', true);

  const number = async (name, typed, want) => {
    const before = await saves();
    const field = page.getByLabel(name, { exact: true });
    await field.fill(typed);
    await field.press('Enter');
    await page.waitForFunction(
      (n) => window.__stub.calls.filter((c) => c.cmd === 'set_settings').length > n,
      before,
    );
    same(
      `${name}: typing ${JSON.stringify(typed)} saves ${want}`,
      [
        await field.inputValue(),
        (await lastSaved())[name === 'Walk-away delay' ? 'walkAwaySeconds' : 'requiredFrames'],
      ],
      [String(want), want],
    );
  };
  await number('Matching frames', '2', 3);
  await number('Walk-away delay', '200', 120);
  await number('Walk-away delay', '', 10);

  // Settings that cannot be read are not edited: nothing could be saved but defaults.
  const unread = await context.newPage();
  watch(unread);
  await unread.addInitScript(() => {
    window.__stubOverrides = { settingsFail: 'the settings could not be read' };
  });
  await unread.goto(`${base}/index.html`);
  await unread.locator('.hero-title').waitFor();
  await unread.keyboard.press('Control+6');
  await unread.locator('.page-settings .field-error').waitFor();
  same(
    'unreadable settings',
    [
      await unread.locator('.set-section').count(),
      await unread.locator('.page-settings .field-error').textContent(),
    ],
    [0, 'The settings could not be read: the settings could not be read'],
  );
  await unread.close();
  await page.bringToFront();

  // Intruder photos off: Activity says so and leads back here.
  await page.getByRole('switch', { name: 'Intruder photo' }).click();
  await page.waitForFunction(
    () =>
      window.__stub.calls.filter((c) => c.cmd === 'set_settings').at(-1)?.args.settings.intruderPhoto ===
      false,
  );
  await page.keyboard.press('Control+5');
  await page.getByRole('button', { name: 'Open Settings' }).click();
  await page.locator('.page-settings').waitFor();
  check('"Open Settings" on Activity opens Settings', (await page.locator('.page-activity').count()) === 0);
  await page.getByRole('switch', { name: 'Intruder photo' }).click();
  await page.waitForFunction(
    () =>
      window.__stub.calls.filter((c) => c.cmd === 'set_settings').at(-1)?.args.settings.intruderPhoto ===
      true,
  );

  // The ways in: the PIN may not go when it is the last everyday way left.
  for (const name of ['Face', 'your login password']) {
    const n = await saves();
    await page.getByRole('checkbox', { name, exact: true }).uncheck();
    await page.waitForFunction(
      (k) => window.__stub.calls.filter((c) => c.cmd === 'set_settings').length > k,
      n,
    );
  }
  same('two ways switched off', (await lastSaved()).methods, { face: false, os: false, pin: true });
  const beforePin = await saves();
  await page.getByRole('checkbox', { name: 'PIN', exact: true }).click();
  await page.waitForFunction(() => window.__stub.toasts.some((t) => t.text.startsWith('Keep PIN on')));
  same(
    'the last way in is kept',
    [await page.getByRole('checkbox', { name: 'PIN', exact: true }).isChecked(), await saves()],
    [true, beforePin],
  );
  same('and the toast says why', (await page.evaluate(() => window.__stub.toasts)).at(-1), {
    kind: 'toast toast-err',
    text: 'Keep PIN on — it is the only everyday way in that works on this laptop.',
  });
  await page.getByRole('checkbox', { name: 'Face', exact: true }).check();
  await page.waitForFunction(
    () =>
      window.__stub.calls.filter((c) => c.cmd === 'set_settings').at(-1)?.args.settings.methods.face === true,
  );

  // Change PIN: the wizard's rules first, then the core.
  await page.getByRole('button', { name: 'Change PIN' }).click();
  const pinDialog = page.getByRole('dialog', { name: 'Change PIN' });
  await pinDialog.waitFor();
  await page.getByLabel('New PIN').fill('12a3456');
  same('digits only', await page.getByLabel('New PIN').inputValue(), '123456');
  await page.getByLabel('Confirm').fill('123456');
  await pinDialog.getByRole('button', { name: 'Change PIN' }).click();
  same('an easy PIN is refused under the fields', await texts(page, '.field-error:not([hidden])'), [
    'Too easy to guess — avoid repeats like 111111 and runs like 123456.',
  ]);
  await page.getByLabel('New PIN').fill('482915');
  await page.getByLabel('Confirm').fill('482915');
  await page.getByLabel('Confirm').press('Enter');
  await pinDialog.waitFor({ state: 'detached' });
  same(
    'the new PIN goes to the core',
    (await page.evaluate(() => window.__stub.calls)).filter((c) => c.cmd === 'change_pin').map((c) => c.args),
    [{ pin: '482915' }],
  );
  check(
    '"PIN changed"',
    (await page.evaluate(() => window.__stub.toasts)).some((t) => t.text === 'PIN changed'),
  );

  // Restoring from a kit picked in the system's dialog.
  await page.getByRole('button', { name: 'Choose kit…' }).click();
  await page.locator('.set-kit', { hasText: 'Kelvaris recovery kit.txt' }).waitFor();
  await page.getByLabel('Recovery key (empty = use the one in the file)').fill('  ');
  await page.getByRole('button', { name: 'Restore', exact: true }).click();
  await page.waitForFunction(() =>
    window.__stub.toasts.some((t) => t.text === 'Recovery kit checked — this vault’s key is in place'),
  );
  const calls = await page.evaluate(() => window.__stub.calls);
  same('the picker asks for one kit file', calls.find((c) => c.cmd === 'shell:pick').args, {
    title: 'Choose your recovery kit',
    filters: [{ name: 'Recovery kit', extensions: ['txt'] }],
    folders: false,
    multiple: false,
  });
  same('the kit and the trimmed key go to the core', calls.find((c) => c.cmd === 'restore_vault').args, {
    kitPath: '/home/user/Documents/Kelvaris recovery kit.txt',
    recoveryKey: '',
  });

  // Start at login also switches the shell's own entry.
  await page.getByRole('switch', { name: 'Start at login' }).click();
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'shell:autostart'));
  same(
    'start at login',
    (await page.evaluate(() => window.__stub.calls))
      .filter((c) => c.cmd === 'shell:autostart')
      .map((c) => c.args),
    [{ enable: false }],
  );
  same(
    'and the sign-in lock says what it does now',
    await page
      .getByRole('switch', { name: 'Lock when Kelvaris starts' })
      .getAttribute('aria-describedby')
      .then((id) => page.locator(`#${id}`).textContent()),
    'Shows the cover when you open Kelvaris. It can’t lock at sign-in while “Start at login” (under Apps) is off.',
  );

  // The slider, moved by a key: it saves once it is let go.
  const before = await saves();
  await page.getByLabel('Face sensitivity').focus();
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(
    (n) => window.__stub.calls.filter((c) => c.cmd === 'set_settings').length > n,
    before,
  );
  same('the slider saves its value', (await lastSaved()).faceThreshold, 0.73);
  await screenshot(page, 'settings');

  // A new recovery key.
  await page.getByRole('button', { name: 'Make a new recovery key' }).click();
  same('the question', await texts(page, '.dialog-title'), ['Make a new recovery key?']);
  await page.getByRole('button', { name: 'Make new key' }).click();
  const keyDialog = page.getByRole('dialog', { name: 'Your new recovery key' });
  await keyDialog.waitFor();
  same('the key in groups', await texts(page, '.key-group'), [
    'ABCD',
    'EFGH',
    'JKMN',
    'PQRS',
    'TVWX',
    'YZ23',
  ]);
  same(
    'shown first without the added line',
    await keyDialog.locator('p').first().getAttribute('class'),
    'key-groups',
  );
  await page.keyboard.press('Escape');
  check('Escape leaves it open', await keyDialog.isVisible());
  check('"Done" waits for the box', await page.getByRole('button', { name: 'Done' }).isDisabled());
  same(
    'remembered as shown',
    await page.evaluate(() => localStorage.getItem('kelvaris.settings.keyNotClosed')),
    'shown',
  );
  await screenshot(page, 'settings-new-key');

  await page.reload();
  await keyDialog.waitFor();
  same('after a reload it is shown again with the added line', await texts(page, '.key-again'), [
    'Kelvaris locked or reloaded before you closed this, so here it is. The old key no longer works.',
  ]);
  await page.getByLabel('I’ve saved my new recovery key').check();
  await page.getByRole('button', { name: 'Done' }).click();
  await keyDialog.waitFor({ state: 'detached' });
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'recovery_closed'));
  same(
    'closing tells the core which key',
    (await page.evaluate(() => window.__stub.calls)).find((c) => c.cmd === 'recovery_closed').args,
    {
      key: 'ABCD-EFGH-JKMN-PQRS-TVWX-YZ23',
    },
  );
  same(
    'nothing left to remember',
    await page.evaluate(() => [
      localStorage.getItem('kelvaris.settings.keyNotClosed'),
      localStorage.getItem('kelvaris.settings.keyNotice'),
    ]),
    [null, null],
  );

  // A key left on screen when the program closed: at the next start the page says it is lost,
  // and "Make a new key" leads to the Careful section.
  await page.evaluate(() => localStorage.setItem('kelvaris.settings.keyNotClosed', 'shown'));
  await page.reload();
  await page.getByRole('alertdialog', { name: 'Make your new recovery key again' }).waitFor();
  await page.keyboard.press('Escape');
  check('the notice is sticky', await page.getByRole('alertdialog').isVisible());
  await page.getByRole('button', { name: 'Make a new key' }).click();
  await page.locator('.page-settings').waitFor();
  await page.waitForFunction(
    () => document.querySelector('.set-chip[aria-current="true"]')?.dataset.section === 'careful',
  );
  check('"Make a new key" opens the Careful section', true);
  same(
    'the notice was asked once',
    await page.evaluate(() => [
      localStorage.getItem('kelvaris.settings.keyNotClosed'),
      localStorage.getItem('kelvaris.settings.keyNotice'),
    ]),
    [null, null],
  );
  await page.close();
}

// The setup wizard of a computer that had Kelvaris before: the restore panel with the PIN, a wrong
// PIN, the right one, then every step by the controls' accessible names, as a user would go; the
// camera cannot start here, so the face is set up later.
async function checkWizard(context, watch) {
  const page = await context.newPage();
  watch(page);
  await page.addInitScript(() => {
    window.__stubOverrides = {
      status: {
        setupDone: false,
        unlocked: false,
        existingVault: true,
        pinRestore: true,
        recoveryHere: true,
        earlierSetupKeyAt: null,
      },
    };
  });
  await page.bringToFront();
  await page.goto(`${base}/index.html`);
  const name = (role, n) => page.getByRole(role, { name: n, exact: true });
  await name('textbox', 'Your Kelvaris PIN — the one you unlocked it with').waitFor();
  same('restore panel', await texts(page, '.wizard-title, .wizard-lead'), [
    'Welcome back',
    'Kelvaris was set up on this computer before. Use your PIN or your recovery key to get your locked files back — starting over would leave them unreadable.',
  ]);
  check('no progress bar on the restore panel', await page.locator('.wizard-progress').isHidden());
  same(
    'the wizard stays dark in the light theme',
    await page.evaluate(() => getComputedStyle(document.querySelector('.wizard')).color),
    'rgb(236, 238, 243)',
  );
  await screenshot(page, 'wizard-restore');

  await page.keyboard.type('13x5791');
  same(
    'typing starts in the PIN field, which keeps digits only',
    await name('textbox', 'Your Kelvaris PIN — the one you unlocked it with').inputValue(),
    '135791',
  );
  await name('button', 'Use my recovery key instead').click();
  await name('button', 'Choose recovery file…').waitFor();
  same('the key form', await texts(page, '.wizard-kit'), [
    'No file chosen — on this computer the key alone is enough.',
  ]);
  check(
    'the key field by its label',
    (await name(
      'textbox',
      'Recovery key (24 characters — leave empty to use the one in the file)',
    ).count()) === 1,
  );
  await name('button', 'Use my PIN instead').click();

  same(
    'the typed PIN is kept across the forms',
    await name('textbox', 'Your Kelvaris PIN — the one you unlocked it with').inputValue(),
    '135791',
  );
  await page.keyboard.press('Enter');
  await page.getByRole('alert').filter({ hasText: "That PIN isn't right." }).waitFor();
  await name('textbox', 'Your Kelvaris PIN — the one you unlocked it with').fill('135790');
  await name('button', 'Continue with my PIN').click();

  await name('button', 'Turn on camera').waitFor();
  same('face step', await texts(page, '.wizard-title, .enrol-title'), [
    'Add your face',
    'Ready when you are',
  ]);
  same('progress', await texts(page, '.wizard-progress-item'), ['1Face', '2PIN', '3Backup', '4Protect']);
  await name('button', 'Turn on camera').click();
  await name('button', 'Continue without face').waitFor();
  same('the camera failure offers a retry', await name('button', 'Try again').count(), 1);
  await screenshot(page, 'wizard-face');
  await name('button', 'Continue without face').click();

  await name('textbox', 'PIN').fill('123456');
  await name('textbox', 'Type it again').fill('123456');
  await name('button', 'Continue').click();
  same('an easy PIN is refused', await texts(page, '.wizard-error:not([hidden])'), [
    'Too easy to guess — avoid repeats like 111111 and runs like 123456.',
  ]);
  same(
    'the skipped face in the progress bar',
    await page.locator('.wizard-progress-item[data-step="face"]').getAttribute('title'),
    'Skipped — add your face later in Settings',
  );
  await name('textbox', 'PIN').fill('135790');
  await name('textbox', 'Type it again').fill('135790');
  await name('button', 'Continue').click();

  await name('checkbox', 'I’ve saved my recovery key').waitFor();
  same('recovery after a PIN restore', await texts(page, '.wizard-title, .wizard-key-group'), [
    'Save your new recovery key',
    'ABCD',
    'EFGH',
    'JKLM',
    'NPQR',
    'STUV',
    'WXYZ',
  ]);
  check('Continue waits for the tick', await name('button', 'Continue').isDisabled());
  await screenshot(page, 'wizard-recovery');
  await name('button', 'Save recovery file…').click();
  await name('button', 'Saved').waitFor();
  check('saving ticks the box', await name('checkbox', 'I’ve saved my recovery key').isChecked());
  await name('button', 'Continue').click();

  await name('switch', 'Start Kelvaris with my laptop').waitFor();
  same('the sign-in switch', await texts(page, '.wizard-switch-title'), [
    'Lock when I open the lid',
    'Lock right after I sign in',
    'Start Kelvaris with my laptop',
  ]);
  await name('switch', 'Start Kelvaris with my laptop').click();
  check('the sign-in switch is renamed', (await name('switch', 'Lock when I open Kelvaris').count()) === 1);
  // Photos and files to lock: picked twice, each path once; one chip removed and picked again.
  await name('button', 'Photos & files Encrypted where they are').click();
  await page.locator('.wizard-chip').nth(1).waitFor();
  await name('button', 'Photos & files Encrypted where they are').click();
  await name('button', 'Remove notes.txt').click();
  await page.locator('.wizard-chip').nth(1).waitFor({ state: 'detached' });
  await name('button', 'Photos & files Encrypted where they are').click();
  await page.locator('.wizard-chip').nth(1).waitFor();
  same('the chips', await texts(page, '.wizard-chip-text'), ['beach.jpg', 'notes.txt']);
  await screenshot(page, 'wizard-choose');
  await name('button', 'Turn on protection').click();
  await name('button', 'Open Kelvaris').waitFor();
  same('done', await texts(page, '.wizard-done-lines li'), [
    'Your laptop locks when you open the lid or wake it',
    'Unlock with your PIN or your login password — add your face any time in Settings',
    'Ctrl Alt L locks everything, from anywhere',
  ]);
  same('the picked paths are locked', await page.evaluate(() => window.__stubVault?.added), [
    '/home/user/Pictures/beach.jpg',
    '/home/user/notes.txt',
  ]);
  same('locking both', await texts(page, '.wizard-locking span'), ['Locking 2 items…']);
  await page.evaluate(() => {
    window.__stubVault.rows = [
      {
        id: 'v1',
        name: 'beach.jpg',
        path: '/home/user/Pictures/beach.jpg.krv',
        kind: 'file',
        status: 'locked',
      },
    ];
    window.__kelvarisEmit(
      'vault://error',
      JSON.stringify('“notes.txt” was not locked: it is open in another app'),
    );
    window.__kelvarisEmit('vault://changed', 'null');
  });
  await page.locator('.wizard-locking-fail').waitFor();
  same('one locked, one failed', await texts(page, '.wizard-locking span'), [
    'beach.jpg is locked',
    'notes.txt could not be locked: it is open in another app',
  ]);
  same('after a restore, where the locked files are', await texts(page, '.wizard-find-line'), [
    'Your locked files: copy them over from the old laptop if they aren’t here yet, then show Kelvaris where they are.',
  ]);
  await name('button', 'Find my locked files…').click();
  await page.locator('.wizard-find-line', { hasText: 'Found 2' }).waitFor();
  same('what the search found', await texts(page, '.wizard-find-line'), [
    'Found 2 locked items — they’re in the Vault. Search another folder if some are missing.',
  ]);
  await screenshot(page, 'wizard-done');
  const calls = await page.evaluate(() => window.__stub.calls);
  same(
    "the wizard's commands in order",
    calls.map((c) => c.cmd).filter((c) => c !== 'app_status'),
    [
      'restore_with_pin',
      'restore_with_pin',
      'setup_begin',
      'setup_set_pin',
      'setup_recovery_key',
      'setup_save_recovery',
      'shell:pick',
      'shell:pick',
      'shell:pick',
      'setup_finish',
      'shell:autostart',
      'vault_add',
      'vault_list',
      'shell:pick',
      'vault_scan',
    ],
  );
  same('the folder searched', calls.find((c) => c.cmd === 'vault_scan').args, {
    dir: '/media/usb/old laptop',
  });
  same('the settings sent', calls.find((c) => c.cmd === 'setup_finish').args.settings.startAtLogin, false);
  same('start at login switched off', calls.find((c) => c.cmd === 'shell:autostart').args, { enable: false });
  await page.close();
}

// The Vault page: the banner about unfinished locking, home's tile, the rows with their statuses,
// a preview, the filters and search, a drop that locks a new file in a batch, and an unreadable
// list.
async function checkVault(context, watch) {
  const now = new Date(2026, 4, 20, 12, 0, 0).getTime();
  const row = (id, name, more = {}) => ({
    id,
    name,
    path: `/home/user/${name}`,
    kind: 'file',
    status: 'locked',
    isImage: false,
    size: 2_500_000,
    fileCount: 1,
    addedAt: now - 3600000,
    error: null,
    plainCount: 0,
    interrupted: null,
    readded: false,
    note: null,
    ...more,
  });
  const rows = [
    row('p1', 'beach.jpg', { isImage: true }),
    row('f1', 'Taxes', { kind: 'folder', fileCount: 12, status: 'partial', plainCount: 2 }),
    row('m1', 'old.pdf', { status: 'missing' }),
    row('f2', 'Work', { kind: 'folder', fileCount: 3, status: 'partial', interrupted: 'lock' }),
    row('d1', 'notes.txt', { addedAt: new Date(2025, 11, 3, 9, 0).getTime(), status: 'open' }),
  ];
  const page = await context.newPage();
  watch(page);
  await page.clock.setFixedTime(now);
  await page.addInitScript(
    ({ rows }) => {
      window.__stubOverrides = {
        vault: rows,
        status: {
          interruptedLocks: [
            'Kelvaris stopped while it was locking “Work”, so it is not locked. Lock it again.',
          ],
          keptCopies: 2,
          vaultRestored: true,
        },
      };
    },
    { rows },
  );
  await page.bringToFront();
  await page.goto(`${base}/index.html`);
  await page.locator('.tile-vault .tile-line', { hasText: 'need a look' }).waitFor();
  same('home tile', await texts(page, '.tile-vault .tile-value, .tile-vault .tile-line'), [
    '5 locked',
    '3 items need a look',
  ]);
  same('home button', await texts(page, '.hero-lock'), [
    'Lock a file or photoor drop it anywhere on this window',
  ]);
  same('the banner', await texts(page, '.banner-interrupted .banner-text span'), [
    'Locking didn’t finish last time.',
    'Kelvaris stopped while it was locking “Work”, so it is not locked. Lock it again.',
  ]);
  await page.locator('.banner-interrupted').getByRole('button', { name: 'OK' }).click();
  await page.locator('.banner-interrupted').waitFor({ state: 'detached' });
  check(
    'OK says the notices were seen',
    (await page.evaluate(() => window.__stub.calls)).some((c) => c.cmd === 'vault_interrupted_seen'),
  );

  await page.keyboard.press('Control+2');
  await page.locator('.vault-row').nth(4).waitFor();
  same('names, lines and statuses', await texts(page, '.vault-row-name, .vault-row-line, .vault-status'), [
    'beach.jpg',
    '2.5 MB · locked Today, 11:00 AM',
    'Locked',
    'Taxes',
    'Folder · 12 files · locked Today, 11:00 AM',
    'Not all locked',
    'old.pdf',
    '2.5 MB · locked Today, 11:00 AM',
    'Moved or deleted',
    'Work',
    'Folder · 3 files · locked Today, 11:00 AM',
    'Locking interrupted',
    'notes.txt',
    '2.5 MB · locked 3 Dec 2025',
    'Open',
  ]);
  same('row actions', await texts(page, '.vault-row-action'), [
    'Open',
    'Unlock for good',
    'Open',
    'Unlock for good',
    'Lock them',
    'Remove from list',
    'Open',
    'Unlock for good',
    'Finish locking',
    'Open',
    'Unlock for good',
  ]);
  same('the notices', await texts(page, '.vault-notice:not([hidden]) .vault-notice-text'), [
    '2 files are kept unencrypted on this laptop: edits Kelvaris could not save back into the vault, or files from copies that were open when it last stopped unexpectedly. Show them to keep what you need, then Wipe.',
    'Kelvaris’s list of locked items was damaged, so its backup copy was used. Items you locked most recently may be missing from it — their files are still locked. Use Find locked files on their folder to list them again.',
  ]);
  same('one item is open', await texts(page, '.vault-opened button'), ['Lock opened (1)']);
  await page.locator('.vault-row[data-id="p1"] img.vault-thumb-img').waitFor();
  same(
    'the preview is 88 × 88',
    await page
      .locator('.vault-row[data-id="p1"] img.vault-thumb-img')
      .evaluate((img) => [img.naturalWidth, img.naturalHeight]),
    [88, 88],
  );
  await screenshot(page, 'vault');

  await page.getByRole('button', { name: 'Folders' }).click();
  await page.locator('.vault-row').nth(2).waitFor({ state: 'detached' });
  same('folders only', await texts(page, '.vault-row-name'), ['Taxes', 'Work']);
  await page.getByRole('button', { name: 'All' }).click();
  await page.getByRole('searchbox', { name: 'Search the vault' }).fill('NOTES');
  await page.locator('.vault-row').nth(1).waitFor({ state: 'detached' });
  same('search', await texts(page, '.vault-row-name'), ['notes.txt']);
  await page.getByRole('searchbox', { name: 'Search the vault' }).fill('');

  // Opening, locking opened items again and what the core reports about it, unlocking for good,
  // Find locked files and the notices' buttons.
  const toasted = (text) => page.waitForFunction((t) => window.__stub.toasts.some((x) => x.text === t), text);
  const called = async (cmd) => (await page.evaluate(() => window.__stub.calls)).filter((c) => c.cmd === cmd);
  await page.getByRole('button', { name: 'Open notes.txt', exact: true }).click();
  await toasted('Opening “notes.txt”…');
  same(
    'vault_open',
    (await called('vault_open')).map((c) => c.args),
    [{ id: 'd1' }],
  );
  await page.getByRole('button', { name: 'Lock opened (1)' }).click();
  await toasted('Opened items are locked again');
  await page.evaluate(() =>
    window.__kelvarisEmit(
      'vault://synced',
      JSON.stringify({ saved: 1, kept: 0, removed: 0, added: 0, leftOpen: 1 }),
    ),
  );
  await toasted(
    '1 opened copy is still open in another app, so it is not locked yet and still unencrypted. Close it there, then click Lock opened again. 1 edit saved back so far.',
  );
  await page.getByRole('button', { name: 'Unlock for good: beach.jpg' }).click();
  const confirmBox = page.getByRole('alertdialog');
  same('the confirmation', await texts(confirmBox, '.dialog-title, .dialog-text'), [
    'Unlock “beach.jpg”?',
    'It becomes a normal photo again, right where it is, and Kelvaris stops protecting it. Anyone using this laptop can open it.',
  ]);
  await confirmBox.getByRole('button', { name: 'Unlock', exact: true }).click();
  await toasted('“beach.jpg” is unlocked');
  same(
    'vault_unlock',
    (await called('vault_unlock')).map((c) => c.args),
    [{ id: 'p1' }],
  );
  check(
    'the toast offers to lock it again',
    (await page.locator('.toast .toast-action', { hasText: 'Lock again' }).count()) === 1,
  );
  await page.locator('.vault-actions').getByRole('button', { name: 'Find locked files' }).click();
  await toasted('Found 2 locked items');
  same(
    'vault_scan',
    (await called('vault_scan')).map((c) => c.args),
    [{ dir: '/media/usb/old laptop' }],
  );
  await page.getByRole('button', { name: 'Show', exact: true }).click();
  await page.getByRole('button', { name: 'Wipe…' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Wipe', exact: true }).click();
  await toasted('Kept files wiped');
  await page.getByRole('button', { name: 'Got it' }).click();
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'vault_restored_dismiss'));
  same(
    'the notices’ commands',
    [(await called('vault_kept_open')).length, (await called('vault_kept_clear')).length],
    [1, 1],
  );

  // A drop: one path in the vault already, one new one; the batch runs until the list has it.
  await page.evaluate(() =>
    window.__kelvarisEmit(
      'shell://drop',
      JSON.stringify({ paths: ['/home/user/NOTES.txt/', '/home/user/new.png'] }),
    ),
  );
  await page.locator('.vault-batch:not([hidden])').waitFor();
  same('only the new path is locked', await page.evaluate(() => window.__stubVault?.added), [
    '/home/user/new.png',
  ]);
  same('the batch', await texts(page, '.vault-batch-title, .vault-batch-line'), [
    'Locking 1 of 1…',
    'Encrypting, then checking the copy before the original is removed.',
  ]);
  await page.evaluate(
    ({ rows, now }) => {
      window.__stubVault.rows = [
        { ...rows[0], id: 'n1', name: 'new.png', path: '/home/user/new.png.krv', addedAt: now },
        ...rows,
      ];
      window.__kelvarisEmit('vault://changed', 'null');
    },
    { rows, now },
  );
  await page.locator('.vault-batch').waitFor({ state: 'hidden' });
  await page.waitForFunction(() =>
    window.__stub.toasts.some((t) => t.text === '“new.png” is locked. 1 item was already in the vault.'),
  );
  check('the summary', true);

  // An unreadable list.
  await page.evaluate(() => {
    window.__stubVault.rows =
      "REGISTRY_UNREADABLE: Kelvaris's list of your locked items is damaged and can't be read.";
    window.__kelvarisEmit('vault://changed', 'null');
  });
  await page.locator('.vault-unreadable').waitFor();
  same('unreadable', await texts(page, '.vault-unreadable h2, .vault-unreadable p'), [
    'Kelvaris can’t read its list of locked items',
    "Kelvaris's list of your locked items is damaged and can't be read.",
  ]);
  same('it offers to find the locked files', await texts(page, '.vault-unreadable button'), [
    'Find locked files',
  ]);
  await page.close();
}

// The face enrolment panel with a stand-in camera and capture: the prompts, dots and ring as the
// angles pass, a capture that saw too little, a second one that is saved, and taking it down.
async function checkEnrolPanel(context, watch) {
  const page = await context.newPage();
  watch(page);
  await page.goto(`${base}/index.html?view=update`);
  const seen = await page.evaluate(async () => {
    const { buildEnrolPanel } = await import('/views/main/enrol-panel.js');
    const log = [];
    const shown = (sel) => [...document.querySelectorAll(sel)].filter((n) => !n.hidden);
    const snap = () => {
      const dots = [...document.querySelectorAll('.enrol-dot')];
      log.push({
        texts: shown('.enrol-title, .enrol-angle, .enrol-line').map((n) => n.textContent),
        buttons: shown('.enrol button').map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')),
        ring: Number(
          document.querySelector('.enrol-ring').style.getPropertyValue('--enrol-done') || 0,
        ).toFixed(2),
        dots: dots
          .map((d) =>
            d.classList.contains('enrol-dot-done')
              ? 'x'
              : d.classList.contains('enrol-dot-current')
                ? 'o'
                : '.',
          )
          .join(''),
      });
    };
    let round = 0;
    let saved;
    const face = {
      openCamera: async () => ({ stream: null, video: null }),
      teardown: () => log.push('camera off'),
      enrol: async (camera, prompt, progress, cancel, issue) => {
        round += 1;
        prompt(0);
        issue('Move a little closer');
        snap();
        progress(1, 7);
        prompt(1);
        issue(null);
        snap();
        if (round === 1) return { problem: 'More light on your face, please' };
        for (let i = 2; i < 7; i += 1) {
          progress(i, 7);
          prompt(i);
        }
        progress(7, 7);
        return { descriptors: [[1], [2], [3], [4], [5], [6]] };
      },
    };
    const host = document.createElement('div');
    document.body.append(host);
    const panel = buildEnrolPanel(host, {
      onDescriptors: (d) => new Promise((resolve) => (saved = () => resolve(log.push(`saved ${d.length}`)))),
      onSkip: () => log.push('skipped'),
      face,
    });
    const later = () => new Promise((resolve) => setTimeout(resolve, 50));
    snap();
    host.querySelector('.btn-primary').click();
    await later();
    snap();
    host.querySelector('.btn-primary').click();
    await later();
    snap();
    saved();
    await later();
    snap();
    panel.dispose();
    log.push(host.children.length === 0 ? 'removed' : 'left behind');
    return log;
  });
  const more = 'Move slowly and keep your whole face inside the circle.';
  const first = [
    {
      texts: ['Look straight at the camera', 'Angle 1 of 7', 'Move a little closer'],
      ring: '0.00',
      dots: 'o......',
    },
    { texts: ['Turn slightly to your left', 'Angle 2 of 7', more], ring: '0.14', dots: 'xo.....' },
  ];
  const strip = ({ texts, ring, dots }) => ({ texts, ring, dots });
  same('ready', seen[0], {
    texts: ['Ready when you are', 'Good light on your face helps. Your face never leaves this laptop.'],
    buttons: ['Turn on camera', 'Set up later'],
    ring: '0.00',
    dots: '.......',
  });
  same('the first angles', seen.slice(1, 3).map(strip), first);
  same('too little seen', seen.slice(3, 5), [
    'camera off',
    {
      texts: [
        'Couldn’t see your face clearly',
        'More light on your face, please. Face a window or a lamp, and move slowly.',
      ],
      buttons: ['Try again', 'Continue without face'],
      ring: '0.00',
      dots: '.......',
    },
  ]);
  same('tried again', seen.slice(5, 7).map(strip), first);
  same('saving', seen.slice(7, 9), [
    'camera off',
    { texts: ['Saving…'], buttons: ['Continue without face (disabled)'], ring: '1.00', dots: 'xxxxxxx' },
  ]);
  same('saved and done', seen.slice(9), [
    'saved 6',
    {
      texts: ['Looking good — face added', '6 angles, encrypted on this laptop.'],
      buttons: [],
      ring: '1.00',
      dots: 'xxxxxxx',
    },
    'removed',
  ]);
  await page.close();
}

// The app-lock window of Mail: its header, the PIN pad at once (no face among the ways in), the
// keys, the unlocked sequence's words, the window on another display, and the compact layout.
async function checkLock(context, watch) {
  const page = await context.newPage();
  watch(page);
  const address = `${base}/index.html?view=applock&challenge=${CHALLENGE_ID}`;
  await page.goto(address);
  await page.locator('.lock-heading', { hasText: 'Mail is locked' }).waitFor();
  same('the app-lock header', await texts(page, '.lock-app-icon, .lock-heading'), ['M', 'Mail is locked']);
  same('what it says', await texts(page, '.lock-title, .lock-sub'), [
    'Unlock Kelvaris',
    'Choose how to unlock',
  ]);
  same('the PIN pad is open', await page.locator('.lock-pin').isVisible(), true);
  same(
    'the ways in and cancel',
    await page.locator('.lock-methods button:visible, .lock-cancel:visible').allTextContents(),
    ['Use PIN', 'More options', 'Close Mail'],
  );
  same(
    'dark in the light theme',
    await page.evaluate(() => getComputedStyle(document.querySelector('.lock')).backgroundColor),
    'rgb(11, 12, 16)',
  );
  await screenshot(page, 'applock');

  await page.keyboard.type('1357');
  await page.keyboard.press('Enter');
  same('too short', await texts(page, '.lock-pin .lock-message'), ['At least 6 digits.']);
  await page.keyboard.type('90');
  await page.keyboard.press('Enter');
  await page.locator('.lock-title', { hasText: 'Unlocked' }).waitFor();
  same('unlocked', await texts(page, '.lock-title, .lock-sub'), ['Unlocked', 'Opening Mail…']);
  same(
    'the commands of the app-lock window',
    (await page.evaluate(() => window.__stub.calls)).map((c) => [c.cmd, c.args]),
    [
      ['challenge_info', { id: CHALLENGE_ID }],
      ['verify_pin', { id: CHALLENGE_ID, pin: '135790' }],
    ],
  );
  await page.close();

  const other = await context.newPage();
  watch(other);
  await other.goto(`${address}&primary=0`);
  await other.locator('.lock-title', { hasText: 'Mail is locked' }).waitFor();
  same('the window on another display', await texts(other, '.lock-title, .lock-sub'), [
    'Mail is locked',
    'Unlock it on your other display',
  ]);
  same(
    'it only asks what is locked',
    (await other.evaluate(() => window.__stub.calls)).map((c) => c.cmd),
    ['challenge_info'],
  );
  await other.close();

  const narrow = await context.newPage();
  watch(narrow);
  await narrow.setViewportSize({ width: 560, height: 640 });
  await narrow.goto(address);
  await narrow.locator('.lock-heading', { hasText: 'Mail is locked' }).waitFor();
  same(
    'below 700 px the compact layout',
    await narrow.evaluate(() => getComputedStyle(document.querySelector('.lock-key')).height),
    '40px',
  );
  await screenshot(narrow, 'applock-narrow');
  await narrow.close();

  // With the face: this browser has no camera, which is tried again by itself and then said.
  const face = await context.newPage();
  watch(face);
  await face.addInitScript(() => {
    window.__stubOverrides = { challenge: { methods: ['face', 'pin', 'recovery'] } };
  });
  await face.goto(address);
  await face.locator('.lock-title', { hasText: 'No camera found' }).waitFor();
  same('no camera', await texts(face, '.lock-title, .lock-sub, .lock-retry'), [
    'No camera found',
    'Use another way in below.',
    'Try the camera again',
  ]);
  same('the steps', await texts(face, '.lock-step'), ['Face', "It's you", 'Blink']);
  await screenshot(face, 'applock-face');
  await face.close();

  // The main window while the session is locked: its own header, "Not now" hides the window.
  const main = await context.newPage();
  watch(main);
  await main.addInitScript(() => {
    window.__stubOverrides = { status: { unlocked: false }, challenge: { kind: 'main', appName: null } };
  });
  await main.goto(`${base}/index.html`);
  await main.locator('.lock-heading', { hasText: 'Kelvaris is locked' }).waitFor();
  await main.getByRole('button', { name: 'Not now' }).click();
  await main.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'hide_main'));
  same(
    'the main window asks for a main challenge and shows it',
    (await main.evaluate(() => window.__stub.calls))
      .filter((c) => c.cmd.startsWith('challenge_'))
      .map((c) => [c.cmd, c.args]),
    [
      ['challenge_open', { kind: 'main' }],
      ['challenge_info', { id: 'ch-fedcba9876543210fedcba98' }],
    ],
  );
  await main.close();
}

// Pausing and resuming from the side bar and home, locking from the side bar, and the same two
// from Settings › Protection.
async function checkPause(context, watch) {
  const page = await context.newPage();
  watch(page);
  await page.goto(`${base}/index.html`);
  await page.locator('.hero-title').waitFor();
  const actions = () =>
    page.locator('.sidebar-action').evaluateAll((nodes) => nodes.map((n) => [n.textContent, n.title]));
  const toastSaid = (text) =>
    page.waitForFunction((t) => window.__stub.toasts.some((toast) => toast.text.startsWith(t)), text);
  same('the side bar offers to pause and to lock', await actions(), [
    ['Pause', 'Pause protection for 15 minutes'],
    ['Lock now', 'Lock everything now (Ctrl+Alt+L)'],
  ]);
  await page.getByRole('button', { name: 'Pause', exact: true }).click();
  await page.locator('.hero-title', { hasText: 'Protection is paused' }).waitFor();
  await toastSaid('Protection paused until ');
  same('the pause toast offers to resume', await texts(page, '.toast .toast-action'), ['Resume']);
  same('every chip is paused', await texts(page, '.chip'), ['Lid lock paused', 'App lock paused']);
  same('the side bar says paused and offers to resume', await actions(), [
    ['Resume', 'Turn protection back on now'],
    ['Lock now', 'Lock everything now (Ctrl+Alt+L)'],
  ]);
  same('and its status', await texts(page, '.status-title'), ['Paused']);
  await screenshot(page, 'home-paused');
  await page.getByRole('button', { name: 'Resume protection' }).click();
  await page.locator('.hero-title', { hasText: 'You’re protected' }).waitFor();
  await toastSaid('Protection is back on');
  same(
    'back on is an ok toast',
    (await page.evaluate(() => window.__stub.toasts)).find((t) => t.text === 'Protection is back on').kind,
    'toast toast-ok',
  );
  await page.getByRole('button', { name: 'Lock now' }).click();
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'lock_now'));

  await page.keyboard.press('Control+6');
  const now = page.locator('.set-now');
  await now.waitFor();
  same('Settings shows the lock shortcut', await texts(now, 'kbd'), ['Ctrl+Alt+L']);
  await now.getByRole('button', { name: 'Pause for 15 minutes' }).click();
  await toastSaid('Paused for 15 minutes');
  await page.locator('.status-title', { hasText: 'Paused' }).waitFor();
  await now.getByRole('button', { name: 'Lock now' }).click();
  await page.waitForFunction(() => window.__stub.calls.filter((c) => c.cmd === 'lock_now').length === 2);
  same(
    'the pauses asked for',
    (await page.evaluate(() => window.__stub.calls)).filter((c) => c.cmd === 'pause').map((c) => c.args),
    [{ minutes: 15 }, { minutes: 0 }, { minutes: 15 }],
  );
  await page.close();
}

// The covers of a wake challenge on a fixed clock (14:05 on Wednesday 20 May 2026, local time): the
// primary one runs the lock (the PIN here) and reports its close; one on another display says where
// to unlock, never asks for the camera, and closes when the core says the session is unlocked.
async function checkCovers(context, watch) {
  const address = `${base}/index.html?view=cover&challenge=${CHALLENGE_ID}`;
  const prepare = async (page) => {
    watch(page);
    await page.clock.setFixedTime(new Date(2026, 4, 20, 14, 5, 0));
    await page.addInitScript(() => {
      window.__stubOverrides = { challenge: { kind: 'wake', appName: null, cancellable: false } };
      window.__cameraAsked = 0;
      if (navigator.mediaDevices) {
        navigator.mediaDevices.getUserMedia = async () => {
          window.__cameraAsked += 1;
          throw new DOMException('no camera here', 'NotFoundError');
        };
      }
    });
  };
  const clock = async (page, name) => {
    const [time, date] = await texts(page, '.lock-clock-time, .lock-clock-date');
    check(
      `${name}: the clock`,
      /^(2:05\sPM|14:05)$/u.test(time) && ['Wednesday', '20', 'May'].every((w) => date.includes(w)),
      `${time} / ${date}`,
    );
    same(`${name}: the line under it`, await texts(page, '.lock-protected'), ['Protected by Kelvaris']);
  };
  const fade = (page) =>
    page.evaluate(() => {
      const root = document.querySelector('.lock');
      return [root.classList.contains('lock-leaving'), root.style.getPropertyValue('--lock-fade')];
    });
  const coverDone = (page) =>
    page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'cover_done'));

  const primary = await context.newPage();
  await prepare(primary);
  await primary.goto(`${address}&primary=1`);
  await primary.locator('.lock-heading', { hasText: 'Kelvaris is locked' }).waitFor();
  await clock(primary, 'the primary cover');
  same('a wake challenge cannot be cancelled', await primary.locator('.lock-cancel:visible').count(), 0);
  same('the PIN pad is open on the cover', await primary.locator('.lock-pin').isVisible(), true);
  await screenshot(primary, 'cover');
  await primary.keyboard.type('135790');
  await primary.keyboard.press('Enter');
  await coverDone(primary);
  same('the cover unlocked', await texts(primary, '.lock-title, .lock-sub'), ['Unlocked', 'Welcome back']);
  same('and faded for as long as it may without a closeBy', await fade(primary), [true, '200ms']);
  same(
    'the commands of the primary cover',
    (await primary.evaluate(() => window.__stub.calls)).map((c) => c.cmd),
    ['challenge_info', 'verify_pin', 'cover_done'],
  );
  await primary.close();

  const other = await context.newPage();
  await prepare(other);
  await other.goto(`${address}&primary=0`);
  await other.locator('.lock-sub', { hasText: 'Unlock on your main display' }).waitFor();
  same('the cover on another display', await texts(other, '.lock-title, .lock-sub'), [
    'Locked',
    'Unlock on your main display',
  ]);
  await clock(other, 'the other cover');
  await other.evaluate(
    (id) =>
      window.__kelvarisEmit('cover://unlocked', JSON.stringify({ challenge: id, closeBy: Date.now() - 1 })),
    CHALLENGE_ID,
  );
  await coverDone(other);
  same('it says unlocked', await texts(other, '.lock-title, .lock-sub'), ['Unlocked', 'Welcome back']);
  same('and closes at once when closeBy has passed', await fade(other), [true, '0ms']);
  same(
    'it asks for nothing but its close, and never for the camera',
    [
      (await other.evaluate(() => window.__stub.calls)).map((c) => c.cmd),
      await other.evaluate(() => window.__cameraAsked),
    ],
    [['cover_done'], 0],
  );
  await other.close();
}

mkdirSync(shots, { recursive: true });
const profile = mkdtempSync(join(tmpdir(), 'kelvaris-chromium-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1100, height: 720 },
    colorScheme: 'light',
    timeout: WAIT_MS,
  });
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(installStub, {
    status: STATUS,
    settings: SETTINGS,
    notices: [{ kind: 'ok', text: NOTICE }],
    intruders: [],
    running: RUNNING,
    icons: { '/usr/bin/mail-client': MAIL_ICON, '/usr/bin/photos': 'data:image/svg+xml;base64,PHN2Zz4=' },
    thumbs: { p1: MAIL_ICON },
    supportError: SUPPORT_ERROR,
    challenge: CHALLENGE,
  });
  const problems = [];
  const watch = (page) => {
    page.on('pageerror', (err) => problems.push(`${page.url()}: ${err.message}`));
    // A refused load is told by its response below, which names the address; the browser's own
    // look for a site icon is no part of the page.
    page.on('console', (msg) => {
      if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource'))
        problems.push(`${page.url()}: ${msg.text()}`);
    });
    page.on('response', (res) => {
      if (res.status() >= 400 && new URL(res.url()).pathname !== '/favicon.ico')
        problems.push(`${res.url()}: ${res.status()}`);
    });
    page.on('requestfailed', (req) => problems.push(`${req.url()}: ${req.failure()?.errorText}`));
  };

  // The walk-away window reports once.
  const sentinel = await context.newPage();
  watch(sentinel);
  await sentinel.goto(`${base}/index.html?view=sentinel`);
  await sentinel.waitForFunction(() => window.__stub.calls.length > 0);
  same('the sentinel reports "error"', await sentinel.evaluate(() => window.__stub.calls), [
    { cmd: 'presence', args: { state: 'error' } },
  ]);

  // Home, in the light theme the system asks for.
  const page = context.pages()[0] ?? (await context.newPage());
  watch(page);
  await page.bringToFront(); // a tab in the background gets no frames, so its transitions stand still
  await page.goto(`${base}/index.html`);
  await page.locator('.hero-title').waitFor();
  await page.waitForFunction(() => window.__stub.toasts.length > 0);
  same('hero', await texts(page, '.hero-title, .hero-line'), [
    'You’re protected',
    'Kelvaris asks for your face before anyone gets in.',
  ]);
  same('chips', await texts(page, '.chip'), ['Lid lock on', '1 app locked']);
  same(
    'side bar',
    await texts(page, '.brand-name, .brand-version, .nav-label, .status-title, .status-line'),
    [
      'Kelvaris',
      'v0.1.0',
      'Home',
      'Vault',
      'Safe',
      'Apps',
      'Activity',
      'Settings',
      'Honest security',
      "You're protected",
      'Lid lock on · 1 app',
    ],
  );
  const shellTree = await accessibilityTree(page);
  same(
    'the side bar names its brand with the version',
    groupsOf(shellTree, 'group', 'Kelvaris, version 0.1.0').length,
    1,
  );
  same(
    'and its pieces are not read on their own',
    shellTree.filter((n) => n.groups[0] === 'Kelvaris, version 0.1.0').length,
    0,
  );
  same('the notice as a toast', await page.evaluate(() => window.__stub.toasts), [
    { kind: 'toast toast-ok', text: NOTICE },
  ]);
  same('light theme', await background(page), 'rgb(244, 245, 247)');
  await screenshot(page, 'home-light');
  await page.emulateMedia({ colorScheme: 'dark' });
  same('dark theme', await background(page), 'rgb(11, 12, 16)');
  await screenshot(page, 'home-dark');
  await page.emulateMedia({ colorScheme: 'light' });

  // The navigation by keys, then about.
  await page.locator('.nav-item[data-page="home"]').focus();
  await page.keyboard.press('ArrowDown');
  same('ArrowDown moves to the next page button', await focused(page), 'VaultCtrl+2');
  await page.keyboard.press('Home');
  same('Home moves to the first', await focused(page), 'HomeCtrl+1');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.locator('.page-about').waitFor();
  same('about', await texts(page, '.page-title, .page-lead, .about-heading'), [
    'Honest security',
    'What Kelvaris protects, and what it doesn’t. No small print.',
    'In short',
    'The details',
  ]);
  same('the focus stays in the navigation', await focused(page), 'Honest security');
  await screenshot(page, 'about');

  await page.getByRole('button', { name: 'Contact support' }).click();
  await page.waitForFunction(() => window.__stub.toasts.length > 1);
  same(
    'a support failure shows as an error toast',
    (await page.evaluate(() => window.__stub.toasts)).at(-1),
    { kind: 'toast toast-err', text: SUPPORT_ERROR },
  );

  await page.keyboard.press('Control+1');
  await page.locator('.page-home').waitFor();
  check('Ctrl+1 opens home', (await page.locator('.page-about').count()) === 0);
  await page.evaluate(() => window.__kelvarisEmit('ui://navigate', '"about"'));
  await page.locator('.page-about').waitFor();
  check('"ui://navigate" opens about', (await page.locator('.page-home').count()) === 0);

  const called = new Set((await page.evaluate(() => window.__stub.calls)).map((c) => c.cmd));
  same('the commands the main page called', [...called].sort(), [
    'app_status',
    'get_settings',
    'intruder_list',
    'notices_take',
    'open_support',
    'recovery_waiting',
    'safe_status',
    'vault_list',
  ]);
  same(
    'the sentinel still reported only once',
    (await sentinel.evaluate(() => window.__stub.calls)).length,
    1,
  );
  await checkActivity(context, watch, await photos(sentinel));
  await checkApps(context, watch);
  await checkVault(context, watch);
  await checkSafe(context, watch, { base, check, same, texts, screenshot });
  await checkSafeLevels(context, watch, { base, check, same, texts, screenshot });
  await checkSettings(context, watch);
  await checkEnrolPanel(context, watch);
  await checkWizard(context, watch);
  await checkLock(context, watch);
  await checkPause(context, watch);
  await checkCovers(context, watch);
  same('no script error or refused resource', problems, []);
} catch (err) {
  check('the browser run', false, err && err.stack ? err.stack : String(err));
} finally {
  await context?.close().catch(() => {});
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

console.log(`screenshots in ${shots}`);
finish('web_browser');
