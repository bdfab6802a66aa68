// The open Safe's contents in headless Chromium, under the page's own policy, against a stand-in
// for the Safe's commands, driven by accessible names as a user (and the end-to-end run) would:
// the files tab's search, rename and delete; adding, editing and deleting a login; the shown
// code and its seconds; the copy buttons and their toasts; the password held to show; the
// generator; the banners; then the settings page's Safe section and home's Safe tile, chip and
// task in each state of the Safe. Exits 77 (skipped) when Chromium or
// playwright-core is missing.
//
//   node web/tests/safe-contents-browser.mjs [screenshot folder]
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { pageFile, relativePath, servePage, webFolder } from './page-server.mjs';
import { check, finish } from './checks.mjs';

const CHROMIUM = '/usr/bin/chromium';
const SKIP = 77;
const WAIT_MS = 60000; // a generous deadline for every condition: the machine may be loaded
const shots = process.argv[2] ?? mkdtempSync(join(tmpdir(), 'kelvaris-safe-shots-'));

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

// --- the harness: the page's stylesheets and policy, and a module that draws the contents -------

const index = readFileSync(join(webFolder, 'index.html'), 'utf8');
const policy = index.match(/<meta http-equiv="Content-Security-Policy"[^>]*>/)[0];
const sheets = [...index.matchAll(/<link rel="stylesheet" href="[^"]+">/g)].map((m) => m[0]).join('\n');
const harnessDir = mkdtempSync(join(tmpdir(), 'kelvaris-safe-harness-'));
writeFileSync(
  join(harnessDir, 'harness.html'),
  `<!doctype html>\n<html lang="en"><head><meta charset="utf-8">${policy}<title>Safe</title><link rel="icon" href="data:,">\n${sheets}\n` +
    `<script type="module" src="harness.js"></script></head><body><main class="shell-main"><div id="host"></div></main></body></html>\n`,
);

// Runs in the page: the stand-in commands over a small Safe, a record of every call, toast and
// status read, and the contents drawn into #host.
const HARNESS = `
import { buildSafeContents } from './views/main/safe/contents.js';
import { toast } from './lib/toasts.js';

const calls = [];
const toasts = [];
const listeners = new Map();
let refreshed = 0;
const items = [
  { id: 'i-1', name: 'Holiday photos', kind: 'folder', addedAt: 9, size: 4096, fileId: null, media: 'other',
    files: [{ id: 'f-1', rel: 'Trip/photo1.jpg', size: 4096, media: 'photo', damaged: false }],
    moving: false, recovered: false, left: null, damaged: 0 },
  { id: 'i-2', name: 'taxes.pdf', kind: 'file', addedAt: 5, size: 2048, fileId: 'f-2', media: 'other',
    files: [{ id: 'f-2', rel: 'taxes.pdf', size: 2048, media: 'other', damaged: false }],
    moving: false, recovered: false, left: null, damaged: 0 },
];
const logins = [
  { id: 'l-bank', title: 'Bank', url: 'bank.example', username: 'anna', password: 'hunter2-secret', notes: '',
    totp: 'JBSWY3DPEHPK3PXP', unusable: null, updated: 1 },
  { id: 'l-old', title: 'Old forum', url: '', username: 'a', password: 'x', notes: 'n',
    totp: 'not a key', unusable: 'The 2FA secret isn’t valid Base32.', updated: 2 },
];
let seconds = 3;
const emit = (name) => setTimeout(() => { for (const fn of listeners.get(name) ?? []) fn(null); }, 0);
const has = (text, q) => text.toLowerCase().includes(q.trim().toLowerCase());
const answers = {
  safe_list: ({ query }) => {
    if (window.__lockedList) throw 'The Safe is locked.';
    return {
      items: items.filter((i) => has(i.name, query) || i.files.some((f) => has(f.rel, query))),
      logins: logins.filter((l) => has(l.title, query) || has(l.url, query) || has(l.username, query))
        .map(({ id, title, url, username, totp, unusable, updated }) =>
          ({ id, title, url, username, hasTotp: totp !== null && unusable === null, updated })),
      token: 't', moving: 0,
      interrupted: [{ name: 'Scans', left: 2, from: '/home/anna/Scans' }],
      damaged: [],
    };
  },
  safe_rename: ({ id, name }) => {
    if (name.trim() === '') throw 'Give it a name.';
    items.find((i) => i.id === id).name = name;
    emit('safe://changed');
    return null;
  },
  safe_delete: ({ ids }) => {
    for (const id of ids) items.splice(items.findIndex((i) => i.id === id), 1);
    emit('safe://changed');
    return null;
  },
  safe_login_totp: ({ id }) => ({ code: id === 'l-bank' ? '012345' : '99999999', secondsLeft: seconds, period: 30 }),
  safe_login_copy: () => null,
  safe_login_reveal: ({ id }) => logins.find((l) => l.id === id).password,
  safe_login_get: ({ id }) => {
    const l = logins.find((x) => x.id === id);
    return { id, title: l.title, url: l.url, username: l.username, notes: l.notes,
      hasTotp: l.totp !== null && l.unusable === null,
      unusableTotp: l.unusable === null ? null : { value: l.totp, why: l.unusable }, updated: l.updated };
  },
  safe_login_save: ({ login }) => {
    if (login.title.trim() === '') throw 'Give it a name.';
    const id = login.id ?? 'l-new';
    if (!login.id) logins.push({ id, title: login.title, url: login.url, username: login.username,
      password: login.password ?? '', notes: login.notes, totp: login.totpSecret || null, unusable: null });
    emit('safe://changed');
    return id;
  },
  safe_login_delete: ({ id }) => {
    logins.splice(logins.findIndex((l) => l.id === id), 1);
    emit('safe://changed');
    return null;
  },
  safe_generate_password: ({ length, symbols }) => (symbols ? '#' : 'a').repeat(length),
  safe_cut_short_dismiss: () => null,
  safe_setup_dropped_seen: () => null,
};
const invoke = async (cmd, args = {}) => {
  calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
  if (!Object.hasOwn(answers, cmd)) throw 'Command ' + cmd + ' not found';
  return answers[cmd](args);
};
const listen = (name, fn) => {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
  return () => listeners.get(name).delete(fn);
};
const status = {
  exists: true, open: true,
  cutShort: { moved: 3, failed: [], skipped: 0, left: 2, leftIn: ['/home/anna/Trip'], locked: true, stopped: [], deleted: 0 },
  dropped: null,
};
const dispose = buildSafeContents(document.getElementById('host'), {
  invoke, listen, status,
  toast: (text, opts) => { toasts.push(text); return toast(text, opts); },
  refreshStatus: async () => { refreshed += 1; },
});
window.__h = { calls, toasts, dispose, get refreshed() { return refreshed; }, setSeconds: (s) => (seconds = s) };
`;
writeFileSync(join(harnessDir, 'harness.js'), HARNESS);

// The settings page's Safe section and home, each over the status the address names
// (?status=open|locked|none|failed), with the pages they lead to recorded.
const ELSEWHERE = `
import { buildSafeSection } from './views/main/settings/section-safe.js';
import { buildHomePage } from './views/main/home.js';

const which = new URLSearchParams(location.search).get('status');
const STATUSES = {
  open: { exists: true, open: true },
  locked: { exists: true, open: false },
  none: { exists: false, open: false, leftover: false },
};
const calls = [];
const went = [];
let status = STATUSES[which];
const invoke = async (cmd) => {
  calls.push(cmd);
  if (cmd === 'safe_status') {
    if (!status) throw 'the Safe folder could not be read';
    return status;
  }
  if (cmd === 'safe_lock') {
    status = STATUSES.locked;
    return null;
  }
  if (cmd === 'intruder_list' || cmd === 'vault_list') return [];
  throw 'Command ' + cmd + ' not found';
};
const go = (page) => went.push(page);
const section = buildSafeSection({ invoke, go, gone: () => false });
document.getElementById('settings').append(section.node);
buildHomePage(document.getElementById('home'), {
  status: { faceEnrolled: true, unlocked: true },
  settings: { apps: [], lockOnWake: true, methods: { face: true } },
  invoke, go, listen: () => () => {}, pause: () => {},
});
window.__h = { calls, went };
`;
writeFileSync(join(harnessDir, 'elsewhere.js'), ELSEWHERE);
writeFileSync(
  join(harnessDir, 'elsewhere.html'),
  `<!doctype html>\n<html lang="en"><head><meta charset="utf-8">${policy}<title>Safe elsewhere</title>` +
    `<link rel="icon" href="data:,">\n${sheets}\n<script type="module" src="elsewhere.js"></script></head>` +
    `<body><div id="settings"></div><div id="home"></div></body></html>\n`,
);

const server = await servePage((urlPath) => {
  const rel = relativePath(urlPath);
  if (['harness.html', 'harness.js', 'elsewhere.html', 'elsewhere.js'].includes(rel))
    return join(harnessDir, rel);
  return rel === null ? null : pageFile(rel);
});

// --- the checks -------------------------------------------------------------------------------

const same = (name, got, want) =>
  check(
    name,
    JSON.stringify(got) === JSON.stringify(want),
    `got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`,
  );
const callsOf = (page, cmd) =>
  page.evaluate((c) => window.__h.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
const lastCall = async (page, cmd) => (await callsOf(page, cmd)).at(-1);

const waitToast = (page, text) =>
  page.waitForFunction((t) => window.__h.toasts.includes(t), text, { timeout: WAIT_MS });

mkdirSync(shots, { recursive: true });
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
const problems = [];
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 800 } });
  page.setDefaultTimeout(WAIT_MS);
  page.on('pageerror', (err) => problems.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(msg.text());
  });
  await page.goto(`${server.base}/harness.html`);

  // The head, the banner and the files tab.
  await page.getByRole('button', { name: 'Holiday photos', exact: false }).first().waitFor();
  same(
    'the tabs, files first',
    await page
      .getByRole('tab')
      .evaluateAll((tabs) => tabs.map((t) => [t.textContent, t.getAttribute('aria-selected')])),
    [
      ['Files', 'true'],
      ['Logins', 'false'],
    ],
  );
  same(
    'the items, newest first, with the interrupted move',
    await page.locator('.safe-tab-files .safe-row-name, .safe-tab-files .safe-notice').allTextContents(),
    [
      'Moving “Scans” into the Safe was interrupted: 2 files are still in /home/anna/Scans.',
      'Holiday photos',
      'taxes.pdf',
    ],
  );
  await page.screenshot({ path: join(shots, 'safe-files.png') });

  // Search: Ctrl+F, the word once typing stops, nothing found, Escape.
  await page.keyboard.press('Control+f');
  same(
    'Ctrl+F goes to the search',
    await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
    'Search files',
  );
  await page.keyboard.type('PHOTO');
  await page.waitForFunction(
    () => window.__h.calls.filter((c) => c.cmd === 'safe_list').at(-1)?.args.query === 'PHOTO',
  );
  await page.locator('.safe-tab-files .safe-row').nth(1).waitFor({ state: 'detached' });
  same(
    'a search finds a folder by its file’s path',
    await page.locator('.safe-tab-files .safe-row-name').allTextContents(),
    ['Holiday photos'],
  );
  await page.keyboard.type('zzz');
  await page.getByText('Nothing matches').waitFor();
  check('"Try another word." under it', await page.getByText('Try another word.').isVisible());
  await page.keyboard.press('Escape');
  await page.locator('.safe-tab-files .safe-row').nth(1).waitFor();
  same(
    'Escape clears the search',
    await page.getByRole('searchbox', { name: 'Search files' }).inputValue(),
    '',
  );

  // Rename, with the core's refusal shown in the dialog, then delete with its confirmation.
  await page.getByRole('button', { name: 'Rename taxes.pdf' }).click();
  const rename = page.getByRole('dialog', { name: 'Rename' });
  await rename.getByRole('textbox', { name: 'New name' }).fill('  ');
  await rename.getByRole('button', { name: 'Rename' }).click();
  await rename.getByText('Give it a name.').waitFor();
  check('a refused name is said in the dialog', true);
  await rename.getByRole('textbox', { name: 'New name' }).fill('Taxes 2025.pdf');
  await rename.getByRole('button', { name: 'Rename' }).click();
  await page.getByRole('button', { name: 'Rename Taxes 2025.pdf' }).waitFor();
  same('rename sends the id and the name', await lastCall(page, 'safe_rename'), {
    id: 'i-2',
    name: 'Taxes 2025.pdf',
  });

  await page.getByRole('button', { name: 'Delete Holiday photos' }).click();
  const confirm = page.getByRole('alertdialog', { name: 'Delete “Holiday photos”?' });
  check(
    'the delete confirmation says it is for good',
    await confirm
      .getByText('It is removed from the Safe for good. There is no copy anywhere else.')
      .isVisible(),
  );
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('button', { name: 'Delete Holiday photos' }).waitFor({ state: 'detached' });
  same('delete sends the item', await lastCall(page, 'safe_delete'), { ids: ['i-1'] });

  // The logins tab: the note, the code with its seconds counting down, the copy buttons.
  await page.getByRole('tab', { name: 'Logins' }).click();
  await page.getByText('Copied passwords leave the clipboard after 20 seconds.').waitFor();
  const code = page.getByRole('status', { name: '2FA code of Bank' });
  await code.waitFor();
  await page.waitForFunction(() => document.querySelector('.safe-code')?.textContent === '012345');
  same('the code keeps its leading zero', await code.textContent(), '012345');
  check(
    'a login whose key gives no codes has no code',
    (await page.getByRole('status', { name: '2FA code of Old forum' }).count()) === 0,
  );
  const secondsLeft = () =>
    page.locator('.safe-row-login[data-id="l-bank"] .safe-code-seconds').textContent();
  await page.waitForFunction(() => document.querySelector('.safe-code-seconds')?.textContent === '2 s');
  check('the seconds count down', true);
  await page.screenshot({ path: join(shots, 'safe-logins.png') });
  await page.evaluate(() => window.__h.setSeconds(30));
  const asked = (await callsOf(page, 'safe_login_totp')).length;
  await page.waitForFunction(() => document.querySelector('.safe-code-seconds')?.textContent === '30 s');
  check(
    'the code is asked again when its time ran out',
    (await callsOf(page, 'safe_login_totp')).length > asked,
    await secondsLeft(),
  );

  for (const [name, field, text] of [
    ['Copy user name of Bank', 'username', 'User name copied — clears in 20 s'],
    ['Copy password of Bank', 'password', 'Copied — clears in 20 s'],
    ['Copy 2FA code of Bank', 'totp', '2FA code copied — clears in 20 s'],
  ]) {
    await page.getByRole('button', { name }).click();
    await waitToast(page, text);
    same(`"${name}" copies its field`, await lastCall(page, 'safe_login_copy'), { id: 'l-bank', field });
  }

  // The password shows only while its button is held.
  const hold = page.getByRole('button', { name: 'Hold to show the password of Bank' });
  const shown = page.locator('.safe-row-login[data-id="l-bank"] .safe-password');
  await hold.hover();
  await page.mouse.down();
  await page.waitForFunction(
    () =>
      document.querySelector('.safe-row-login[data-id="l-bank"] .safe-password')?.textContent ===
      'hunter2-secret',
  );
  check('held, the password shows', await shown.isVisible());
  await page.mouse.up();
  await page.waitForFunction(
    () => document.querySelector('.safe-row-login[data-id="l-bank"] .safe-password')?.textContent === '',
  );
  check('released, it is gone from the page', await shown.isHidden());

  // Adding a login.
  await page.getByRole('button', { name: 'Add login' }).click();
  const add = page.getByRole('dialog', { name: 'Add login' });
  await add.getByRole('textbox', { name: 'Name', exact: true }).fill('Mail');
  await add.getByRole('textbox', { name: 'Website' }).fill('mail.example');
  await add.getByRole('textbox', { name: 'User name' }).fill('anna@mail.example');
  await add.getByRole('button', { name: 'Make a strong random password' }).click();
  await page.waitForFunction(() => document.querySelector('input[type="password"]')?.value.length === 20);
  same('the editor’s generated password', await lastCall(page, 'safe_generate_password'), {
    length: 20,
    symbols: true,
  });
  await add.getByRole('textbox', { name: 'Notes (encrypted too)' }).fill('x'.repeat(18000));
  await add.getByText('18,000 / 20,000 characters').waitFor();
  await add.getByRole('textbox', { name: 'Notes (encrypted too)' }).fill('x'.repeat(20002));
  await add.getByText('20,002 / 20,000 characters: 2 too many').waitFor();
  check('the notes counter from 18,000 characters', true);
  await add.getByRole('textbox', { name: 'Notes (encrypted too)' }).fill('pin 1234');
  await add
    .getByRole('textbox', { name: '2FA secret or otpauth:// link (optional)' })
    .fill('otpauth://totp/Mail:anna?secret=JBSWY3DPEHPK3PXP');
  await page.screenshot({ path: join(shots, 'safe-add-login.png') });
  await add.getByRole('button', { name: 'Save' }).click();
  await add.waitFor({ state: 'detached' });
  same('a new login is saved with all it holds', await lastCall(page, 'safe_login_save'), {
    login: {
      id: null,
      title: 'Mail',
      url: 'mail.example',
      username: 'anna@mail.example',
      password: '#'.repeat(20),
      notes: 'pin 1234',
      totpSecret: 'otpauth://totp/Mail:anna?secret=JBSWY3DPEHPK3PXP',
    },
  });
  await page.getByRole('status', { name: '2FA code of Mail' }).waitFor();
  check('the new login is listed with its code', true);

  // Editing: the unusable key with the core's reason, "-" removes it, an empty password keeps it.
  await page.getByRole('button', { name: 'Edit Old forum' }).click();
  const edit = page.getByRole('dialog', { name: 'Edit login' });
  await edit.getByText('The 2FA secret isn’t valid Base32.').waitFor();
  check('the saved key that gives no codes is shown', await edit.getByText('not a key').isVisible());
  check(
    'with how to replace or remove it',
    await edit.getByText('Type a new one to replace it, “-” to remove it').isVisible(),
  );
  same(
    'the name is filled in',
    await edit.getByRole('textbox', { name: 'Name', exact: true }).inputValue(),
    'Old forum',
  );
  same(
    'the password is not',
    await edit.getByRole('textbox', { name: 'Password', exact: true }).inputValue(),
    '',
  );
  await edit.getByRole('textbox', { name: '2FA secret or otpauth:// link (optional)' }).fill('-');
  await edit.getByRole('button', { name: 'Save' }).click();
  await edit.waitFor({ state: 'detached' });
  const saved = (await lastCall(page, 'safe_login_save')).login;
  same(
    '"-" removes the key and an empty password keeps it',
    [saved.id, saved.password, saved.totpSecret],
    ['l-old', null, ''],
  );

  // Deleting a login from its editor.
  await page.getByRole('button', { name: 'Edit Bank' }).click();
  const bank = page.getByRole('dialog', { name: 'Edit login' });
  check(
    'a usable key says how to replace it',
    await bank.getByText('Saved — type a new one to replace, “-” to remove').isVisible(),
  );
  await bank.getByRole('button', { name: 'Delete login' }).click();
  await page
    .getByRole('alertdialog', { name: 'Delete “Bank”?' })
    .getByRole('button', { name: 'Delete login' })
    .click();
  await waitToast(page, 'Login deleted');
  same('delete sends the login', await lastCall(page, 'safe_login_delete'), { id: 'l-bank' });
  await page.getByRole('button', { name: 'Edit Bank' }).waitFor({ state: 'detached' });

  // The generator keeps its length within what the core makes.
  const length = page.getByRole('spinbutton', { name: 'Length' });
  await length.fill('7');
  await length.press('Enter');
  await length.blur();
  await page.waitForFunction(() => document.querySelector('.safe-generated')?.textContent === '########');
  same(
    'a length below 8 asks for 8',
    [await length.inputValue(), await lastCall(page, 'safe_generate_password')],
    ['8', { length: 8, symbols: true }],
  );
  await page.getByRole('checkbox', { name: 'Symbols' }).uncheck();
  await page.waitForFunction(() => document.querySelector('.safe-generated')?.textContent === 'aaaaaaaa');
  check('without symbols', true);

  // The banner.
  await page.getByRole('button', { name: 'Got it' }).click();
  await page.waitForFunction(() => window.__h.refreshed > 0);
  same('"Got it" dismisses the cut-short notice', (await callsOf(page, 'safe_cut_short_dismiss')).length, 1);
  // A list refused because the Safe locked makes the page read the status again.
  const again = await page.evaluate(() => window.__h.refreshed);
  await page.evaluate(() => (window.__lockedList = true));
  await page.getByRole('tab', { name: 'Files' }).click();
  await page.getByRole('searchbox', { name: 'Search files' }).fill('t');
  await page.waitForFunction((n) => window.__h.refreshed > n, again);
  check('a locked list reads the status again', true);

  // Leaving stops the clock.
  await page.evaluate(() => window.__h.dispose());
  check('disposed, nothing is left drawn', (await page.locator('#host > *').count()) === 0);

  // The settings page's Safe section and home's tile, chip and checklist task by state.
  for (const [which, title, line, buttonName, tile, chip] of [
    [
      'open',
      'Open',
      'Open right now. It locks by itself after 2 minutes without use.',
      'Lock it now',
      'Open',
      'Safe set up',
    ],
    [
      'locked',
      'Locked',
      'Set up and locked. Five levels open it: face, code, password, question, toys.',
      'Open the Safe',
      'Locked',
      'Safe set up',
    ],
    [
      'none',
      'Not set up',
      'A separate, stronger place for photos, videos, files and passwords.',
      'Set it up',
      'Not set up',
      'No Safe yet',
    ],
    ['failed', 'Unavailable', 'The Safe could not be read on this computer.', null, '—', null],
  ]) {
    await page.goto(`${server.base}/elsewhere.html?status=${which}`);
    const row = page.getByRole('group', { name: title, exact: true });
    await row.waitFor();
    check(`settings, ${which}: "${line}"`, await row.getByText(line).isVisible());
    same(
      `settings, ${which}: its button`,
      await row.getByRole('button').allTextContents(),
      buttonName ? [buttonName] : [],
    );
    await page.locator('.tile-safe .tile-value', { hasText: tile }).waitFor();
    check(`home, ${which}: the tile says "${tile}"`, true);
    same(`home, ${which}: the chip`, await page.locator('.chip-safe').allTextContents(), chip ? [chip] : []);
    if (chip)
      same(
        `home, ${which}: the checklist's Safe task`,
        await page.getByRole('button', { name: 'Set up your Safe' }).getAttribute('aria-description'),
        which === 'none' ? null : 'Done',
      );
  }
  await page.goto(`${server.base}/elsewhere.html?status=open`);
  await page.getByRole('button', { name: 'Lock it now' }).click();
  await page.getByRole('group', { name: 'Locked', exact: true }).waitFor();
  check(
    '"Lock it now" locks the Safe and shows it locked',
    (await page.evaluate(() => window.__h.calls)).includes('safe_lock'),
  );
  await page.getByRole('button', { name: 'Go to the Safe' }).click();
  await page.locator('.tile-safe').click();
  same('"Go to the Safe" and the tile lead to the Safe page', await page.evaluate(() => window.__h.went), [
    'safe',
    'safe',
  ]);
  same('no script error or refused resource', problems, []);
} catch (err) {
  check('the browser run', false, err && err.stack ? err.stack : String(err));
} finally {
  await browser.close();
  server.close();
}
finish('safe contents browser');
