// The unlocked shell's logic and texts: counts, the way in, notices, the page keys, the render
// guard, pausing and locking, and the look for a pause that ran out.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { createClosers } from '../lib/closers.js';
import { navTarget, pageForShortcut } from '../views/main/pages.js';
import { createShell, RECHECK_MS } from '../views/main/shell.js';
import {
  homeHero,
  intruderBanner,
  noticeToast,
  pauseButton,
  sidebarStatus,
  versionTexts,
  wayIn,
} from '../views/main/texts.js';

const at = (ms) => `T${ms}`; // a stand-in clock format, so the tests do not depend on the locale
const NOW = 1_700_000_000_000;
const SETTINGS = {
  methods: { face: true, os: true, pin: true },
  lockOnWake: true,
  apps: [],
  walkAway: false,
};
const rule = (id, enabled = true) => ({ id, name: id, path: `/opt/${id}/${id}`, enabled });
const OS = { available: true, kind: 'polkit', label: 'your login password' };

describe('the way in', () => {
  const cases = [
    ['a face enrolled and allowed', { faceEnrolled: true, osBiometric: OS }, SETTINGS, 'your face'],
    [
      'a face enrolled but switched off',
      { faceEnrolled: true, osBiometric: OS },
      { methods: { face: false, os: true, pin: true } },
      'your PIN or your login password',
    ],
    [
      'no face, the system check usable',
      { faceEnrolled: false, osBiometric: OS },
      SETTINGS,
      'your PIN or your login password',
    ],
    [
      'no face, the system check off',
      { faceEnrolled: false, osBiometric: OS },
      { methods: { face: true, os: false, pin: true } },
      'your PIN',
    ],
    [
      'no face, the system check not available',
      { faceEnrolled: false, osBiometric: { ...OS, available: false } },
      SETTINGS,
      'your PIN',
    ],
    [
      'no face, a system check without a name',
      { faceEnrolled: false, osBiometric: { ...OS, label: '' } },
      SETTINGS,
      'your PIN',
    ],
    [
      'settings not loaded: every method counts as allowed',
      { faceEnrolled: true, osBiometric: OS },
      null,
      'your face',
    ],
    ['a status without the keys', {}, SETTINGS, 'your PIN'],
  ];
  for (const [name, status, settings, want] of cases)
    it(name, () => assert.equal(wayIn(status, settings), want));
});

describe('counts and the status texts', () => {
  const withApps = (...apps) => ({ ...SETTINGS, apps });
  it('counts enabled app rules, singular for one', () => {
    const cases = [
      [withApps(), 'Lid lock on · 0 apps', '0 apps locked'],
      [withApps(rule('a')), 'Lid lock on · 1 app', '1 app locked'],
      [withApps(rule('a'), rule('b')), 'Lid lock on · 2 apps', '2 apps locked'],
      [withApps(rule('a'), rule('b', false)), 'Lid lock on · 1 app', '1 app locked'],
      [
        { ...withApps(rule('a'), rule('b'), rule('c')), lockOnWake: false },
        'Lid lock off · 3 apps',
        '3 apps locked',
      ],
    ];
    for (const [settings, line, chip] of cases) {
      assert.equal(sidebarStatus({}, settings, NOW, at).line, line);
      assert.ok(
        homeHero({}, settings, NOW, at).chips.some((c) => c.text === chip),
        chip,
      );
    }
  });

  it('names the failed attempts once or a number of times', () => {
    assert.equal(intruderBanner(0), null);
    assert.equal(intruderBanner(1), 'Someone tried to get in once while you were away.');
    assert.equal(intruderBanner(2), 'Someone tried to get in 2 times while you were away.');
    assert.equal(intruderBanner(undefined), null);
  });

  it('shows protection while no pause lies ahead', () => {
    for (const pausedUntil of [null, NOW - 1, NOW]) {
      const side = sidebarStatus({ pausedUntil }, SETTINGS, NOW, at);
      assert.deepEqual([side.paused, side.title], [false, "You're protected"]);
      const hero = homeHero({ pausedUntil, faceEnrolled: true }, SETTINGS, NOW, at);
      assert.deepEqual(
        [hero.title, hero.line],
        ['You’re protected', 'Kelvaris asks for your face before anyone gets in.'],
      );
      assert.deepEqual(
        hero.chips.map((c) => c.text),
        ['Lid lock on', '0 apps locked'],
      );
    }
  });

  it('says when a pause ends and pauses every chip', () => {
    const status = { pausedUntil: NOW + 60000, faceEnrolled: false, osBiometric: OS };
    assert.deepEqual(sidebarStatus(status, SETTINGS, NOW, at), {
      paused: true,
      title: 'Paused',
      line: `Back on at T${NOW + 60000}`,
    });
    const hero = homeHero(status, { ...SETTINGS, walkAway: true }, NOW, at);
    assert.equal(hero.title, 'Protection is paused');
    assert.equal(
      hero.line,
      `Back on at T${NOW + 60000}. Locked apps and Lid lock won't ask for your PIN or your login password until then.`,
    );
    assert.deepEqual(
      hero.chips.map((c) => c.text),
      ['Lid lock paused', 'App lock paused', 'Walk-away lock paused'],
    );
  });

  it('offers to pause, or to resume while paused', () => {
    const PAUSE = { text: 'Pause', title: 'Pause protection for 15 minutes', minutes: 15 };
    const RESUME = { text: 'Resume', title: 'Turn protection back on now', minutes: 0 };
    const cases = [
      [{ pausedUntil: NOW + 60000 }, RESUME, 'Resume protection'],
      [{ pausedUntil: NOW }, PAUSE, null],
      [{ pausedUntil: NOW - 1 }, PAUSE, null],
      [{ pausedUntil: null }, PAUSE, null],
      [{}, PAUSE, null],
    ];
    for (const [status, button, action] of cases) {
      assert.deepEqual(pauseButton(status, NOW), button, JSON.stringify(status));
      assert.equal(homeHero(status, SETTINGS, NOW, at).action, action, JSON.stringify(status));
    }
  });

  it('leaves out what it cannot know without settings', () => {
    assert.equal(sidebarStatus({}, null, NOW, at).line, '');
    assert.deepEqual(homeHero({}, null, NOW, at).chips, []);
  });
});

describe('the version', () => {
  const cases = [
    [{ version: '0.1.0' }, { short: 'v0.1.0', full: 'Kelvaris 0.1.0', name: 'Kelvaris, version 0.1.0' }],
    [
      { version: '2.0.0-rc.1' },
      { short: 'v2.0.0-rc.1', full: 'Kelvaris 2.0.0-rc.1', name: 'Kelvaris, version 2.0.0-rc.1' },
    ],
    [{ version: '' }, { short: '', full: 'Kelvaris', name: 'Kelvaris' }],
    [{ version: 1 }, { short: '', full: 'Kelvaris', name: 'Kelvaris' }],
    [{}, { short: '', full: 'Kelvaris', name: 'Kelvaris' }],
    [null, { short: '', full: 'Kelvaris', name: 'Kelvaris' }],
  ];
  for (const [status, want] of cases)
    it(JSON.stringify(status), () => assert.deepEqual(versionTexts(status), want));
});

describe('notices', () => {
  const cases = [
    [
      { kind: 'err', text: 'the vault could not be read' },
      { text: 'the vault could not be read', kind: 'err', duration: 12000 },
    ],
    [
      { kind: 'ok', text: 'Kelvaris quits when the job is done' },
      { text: 'Kelvaris quits when the job is done', kind: 'ok', duration: 6000 },
    ],
    [
      { kind: 'info', text: 'i' },
      { text: 'i', kind: 'info', duration: 6000 },
    ],
    [
      { kind: 'warning', text: 'w' },
      { text: 'w', kind: 'info', duration: 6000 },
    ],
    [{ kind: 'err', text: '' }, null],
    [{ kind: 'err' }, null],
    ['text', null],
    [null, null],
  ];
  for (const [notice, want] of cases)
    it(JSON.stringify(notice), () => assert.deepEqual(noticeToast(notice), want));
});

describe('shell keys', () => {
  const key = (k, mods = {}) => ({
    key: k,
    code: '',
    ctrlKey: true,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    repeat: false,
    ...mods,
  });
  it('opens the pages this build has with Ctrl+digit', () => {
    const cases = [
      [key('1'), 'home'],
      [key('&', { code: 'Digit1' }), 'home'], // a layout where 1 needs Shift
      [key('1', { code: 'Numpad1' }), 'home'],
      [key('2'), 'vault'],
      [key('3'), 'safe'],
      [key('6'), 'settings'],
      [key('0'), null],
      [key('1', { altKey: true }), null],
      [key('1', { shiftKey: true }), null],
      [key('1', { metaKey: true }), null],
      [key('1', { ctrlKey: false }), null],
      [key('1', { repeat: true }), null],
    ];
    for (const [ev, want] of cases) assert.equal(pageForShortcut(ev), want, JSON.stringify(ev));
  });

  it('moves through the navigation with arrows, Home and End', () => {
    const nav = (k, mods = {}) => ({
      key: k,
      ctrlKey: false,
      altKey: false,
      shiftKey: false,
      metaKey: false,
      ...mods,
    });
    const cases = [
      ['ArrowDown', 0, 3, 1],
      ['ArrowRight', 1, 3, 2],
      ['ArrowDown', 2, 3, 0],
      ['ArrowUp', 0, 3, 2],
      ['ArrowLeft', 2, 3, 1],
      ['Home', 2, 3, 0],
      ['End', 0, 3, 2],
      ['Enter', 0, 3, null],
      ['a', 0, 3, null],
      ['ArrowDown', 0, 0, null],
    ];
    for (const [k, index, count, want] of cases)
      assert.equal(navTarget(nav(k), index, count), want, `${k} at ${index} of ${count}`);
    assert.equal(navTarget(nav('ArrowDown', { ctrlKey: true }), 0, 3), null);
    assert.equal(navTarget(nav('End', { shiftKey: true }), 0, 3), null);
  });
});

const tick = () => new Promise((resolve) => setImmediate(resolve));

// A shell wired to stand-ins. `answers` maps a command to a function of its arguments (a thrown
// or rejected value is the command's failure, undefined a command the program does not have); `pages` maps a page to its builder (by default one
// that draws at once). Everything drawn, called and toasted is recorded.
function harness({ status = {}, answers = {}, pages = {}, recoveryKey = undefined } = {}) {
  const calls = [];
  const log = [];
  const toasts = [];
  const listeners = new Map();
  const clock = { now: NOW, intervals: new Map(), next: 1 };
  const table = {
    get_settings: () => SETTINGS,
    app_status: () => status,
    notices_take: () => [],
    ...answers,
  };
  for (const [name, answer] of Object.entries(table)) if (answer === undefined) delete table[name]; // not built
  const invoke = async (name, args = {}) => {
    calls.push(name);
    await tick();
    if (!(name in table)) throw `Command ${name} not found`;
    return table[name](args);
  };
  const listen = (name, fn) => {
    listeners.set(name, fn);
    return () => listeners.delete(name);
  };
  const timers = {
    now: () => clock.now,
    setInterval: (fn, ms) => {
      clock.intervals.set(clock.next, { fn, ms });
      return clock.next++;
    },
    clearInterval: (id) => clock.intervals.delete(id),
  };
  const chrome = [];
  const closers = createClosers();
  const shell = createShell({
    invoke,
    listen,
    toast: (text, opts = {}) => toasts.push({ text, ...opts }),
    closers,
    status,
    timers,
    formatTime: at,
    drawChrome: (view) => chrome.push(view),
    recoveryKey,
    buildPage: (name, ctx) => {
      if (pages[name]) return pages[name](ctx);
      log.push(`draw ${name}`);
      return () => log.push(`dispose ${name}`);
    },
  });
  // Runs every interval as if `ms` had passed on the clock.
  const advance = async (ms) => {
    clock.now += ms;
    for (const { fn } of [...clock.intervals.values()]) fn();
    for (let i = 0; i < 10; i += 1) await tick();
  };
  const fire = async (name, payload) => {
    listeners.get(name)(payload);
    for (let i = 0; i < 10; i += 1) await tick();
  };
  const count = (name) => calls.filter((c) => c === name).length;
  return { shell, calls, log, toasts, chrome, clock, closers, listeners, advance, fire, count };
}

// A page builder that finishes only when the test says so.
function gated(log, name) {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  const build = async () => {
    await gate;
    log.push(`draw ${name}`);
    return () => log.push(`dispose ${name}`);
  };
  return { build, release };
}

describe('the shell', () => {
  it('starts with the settings, home, and one look at the notices, each notice a toast', async () => {
    const h = harness({
      answers: {
        notices_take: () => [
          { kind: 'err', text: 'locking did not finish' },
          { kind: 'ok', text: 'saved' },
        ],
      },
    });
    await h.shell.start();
    assert.deepEqual(h.calls, ['get_settings', 'notices_take']);
    assert.deepEqual(h.log, ['draw home']);
    assert.deepEqual(h.shell.settings, SETTINGS);
    assert.deepEqual(h.toasts, [
      { text: 'locking did not finish', kind: 'err', duration: 12000 },
      { text: 'saved', kind: 'ok', duration: 6000 },
    ]);
    assert.equal(h.chrome.at(-1).page, 'home');
  });

  it('takes the notices again on every "app://notice"', async () => {
    let queue = [];
    const h = harness({ answers: { notices_take: () => queue.splice(0) } });
    await h.shell.start();
    queue = [{ kind: 'info', text: 'one' }];
    await h.fire('app://notice', null);
    await h.fire('app://notice', null);
    assert.equal(h.count('notices_take'), 3);
    assert.deepEqual(
      h.toasts.map((t) => t.text),
      ['one'],
    );
  });

  it('keeps quiet when the notices cannot be taken', async () => {
    const h = harness({ answers: { notices_take: () => Promise.reject('locked') } });
    await h.shell.start();
    assert.deepEqual(h.toasts, []);
  });

  it('shows a settings failure but not a program without the command', async () => {
    const failing = harness({ answers: { get_settings: () => Promise.reject('locked') } });
    await failing.shell.start();
    assert.deepEqual(failing.toasts, [{ text: 'locked', kind: 'err' }]);
    assert.equal(failing.shell.settings, null);
    assert.deepEqual(failing.log, ['draw home'], 'the shell still shows');

    const older = harness({ answers: { get_settings: undefined } });
    await older.shell.start();
    assert.deepEqual(older.toasts, []);
    assert.equal(older.shell.settings, null);
  });

  it('goes to the pages it has on "ui://navigate" and ignores the others', async () => {
    const h = harness();
    await h.shell.start();
    const closed = [];
    h.closers.add(() => closed.push('popup'));
    await h.fire('ui://navigate', 'about');
    assert.equal(h.shell.page, 'about');
    assert.deepEqual(closed, ['popup'], 'going to a page closes popups');
    for (const other of ['update', 'Vault', '', 7, null, { page: 'home' }])
      await h.fire('ui://navigate', other);
    assert.equal(h.shell.page, 'about');
    assert.deepEqual(h.log, ['draw home', 'dispose home', 'draw about']);
  });

  it('reads the status again and redraws home when a pause begins or ends', async () => {
    const h = harness();
    await h.shell.start();
    const before = h.count('app_status');
    await h.fire('pause://changed', null);
    assert.equal(h.count('app_status'), before + 1);
    assert.deepEqual(h.log, ['draw home', 'dispose home', 'draw home']);
  });

  it('disposes a page whose build finishes after another page was chosen', async () => {
    const log = [];
    const slow = gated(log, 'about');
    const h = harness({
      pages: { about: slow.build, home: () => (log.push('draw home'), () => log.push('dispose home')) },
    });
    await h.shell.start();
    const toAbout = h.shell.go('about');
    await h.shell.go('home');
    slow.release();
    await toAbout;
    assert.deepEqual(log, ['draw home', 'dispose home', 'draw home', 'draw about', 'dispose about']);
    assert.equal(h.shell.page, 'home');
    h.shell.stop();
    assert.equal(log.at(-1), 'dispose home', 'the page that stayed is the one disposed at the end');
  });

  it('disposes a page that finishes building after the shell was taken down', async () => {
    const log = [];
    const slow = gated(log, 'about');
    const h = harness({ pages: { about: slow.build } });
    await h.shell.start();
    const toAbout = h.shell.go('about');
    h.shell.stop();
    slow.release();
    await toAbout;
    assert.deepEqual(log, ['draw about', 'dispose about']);
  });

  it('brings the status back within 15 seconds once a pause has run out', async () => {
    const paused = { pausedUntil: NOW + 20000 };
    let status = paused;
    const h = harness({ status: paused, answers: { app_status: () => status } });
    await h.shell.start();
    assert.equal([...h.clock.intervals.values()][0].ms, RECHECK_MS);
    await h.advance(RECHECK_MS); // the pause still runs
    assert.equal(h.count('app_status'), 0);
    status = { pausedUntil: null };
    await h.advance(RECHECK_MS); // it ended meanwhile: refresh and draw home again
    assert.equal(h.count('app_status'), 1);
    assert.equal(h.count('get_settings'), 2);
    assert.deepEqual(h.log, ['draw home', 'dispose home', 'draw home']);
    assert.equal(h.chrome.at(-1).status.pausedUntil, null);
    await h.advance(RECHECK_MS); // nothing paused: nothing to do
    assert.equal(h.count('app_status'), 1);
  });

  it('redraws only the side bar when the pause runs out on another page', async () => {
    const h = harness({
      status: { pausedUntil: NOW + 1 },
      answers: { app_status: () => ({ pausedUntil: null }) },
    });
    await h.shell.start();
    await h.shell.go('about');
    const drawn = h.chrome.length;
    await h.advance(RECHECK_MS);
    assert.deepEqual(h.log, ['draw home', 'dispose home', 'draw about']);
    assert.equal(h.chrome.length, drawn + 1);
  });

  it('stops listening, looking and drawing when taken down', async () => {
    const h = harness({ status: { pausedUntil: NOW + 1 } });
    await h.shell.start();
    h.shell.stop();
    assert.deepEqual(h.log, ['draw home', 'dispose home']);
    assert.equal(h.listeners.size, 0);
    assert.equal(h.clock.intervals.size, 0);
    await h.shell.go('about');
    assert.deepEqual(h.log, ['draw home', 'dispose home']);
  });

  it('remembers how many attempts were unseen when it started', async () => {
    const h = harness({
      status: { unseenIntruders: 2 },
      answers: { app_status: () => ({ unseenIntruders: 0, pausedUntil: null }) },
    });
    await h.shell.start();
    assert.equal(h.chrome.at(-1).unseenAtStart, 2);
  });
  it('gives a page a refresh that reads the status again and redraws only the side bar', async () => {
    let status = { unseenIntruders: 2 };
    let pageCtx = null;
    const h = harness({
      status,
      answers: { app_status: () => status },
      pages: { activity: (ctx) => ((pageCtx = ctx), () => {}) },
    });
    await h.shell.start();
    await h.shell.go('activity');
    status = { unseenIntruders: 0 };
    const drawn = h.chrome.length;
    await pageCtx.refresh();
    assert.equal(h.count('app_status'), 1);
    assert.equal(h.chrome.length, drawn + 1);
    assert.deepEqual(
      [h.chrome.at(-1).page, h.chrome.at(-1).status.unseenIntruders, h.chrome.at(-1).unseenAtStart],
      ['activity', 0, 2],
    );
    assert.deepEqual(h.log, ['draw home', 'dispose home']);
  });

  it("saves through set_settings, then reads the status, and shows the core's answer from then on", async () => {
    const normalised = { ...SETTINGS, requiredFrames: 3 };
    let pageCtx = null;
    const h = harness({
      answers: { set_settings: () => normalised, app_status: () => ({ faceEnrolled: true }) },
      pages: { settings: (ctx) => ((pageCtx = ctx), () => {}) },
    });
    await h.shell.start();
    await h.shell.go('settings', { section: 'careful' });
    assert.equal(pageCtx.section, 'careful');
    const answer = await pageCtx.save({ ...SETTINGS, requiredFrames: 2 });
    assert.deepEqual(answer, { settings: normalised, status: { faceEnrolled: true } });
    assert.deepEqual(h.calls.slice(-2), ['set_settings', 'app_status']);
    assert.deepEqual(h.shell.settings, normalised);
    assert.deepEqual(h.chrome.at(-1).settings, normalised, 'the side bar is drawn from the answer');
  });

  it('passes a failed save on and keeps what it showed', async () => {
    let pageCtx = null;
    const h = harness({
      answers: { set_settings: () => Promise.reject('the settings could not be saved') },
      pages: { settings: (ctx) => ((pageCtx = ctx), () => {}) },
    });
    await h.shell.start();
    await h.shell.go('settings');
    await assert.rejects(
      pageCtx.save({ ...SETTINGS, walkAway: true }),
      (err) => err === 'the settings could not be saved',
    );
    assert.deepEqual(h.shell.settings, SETTINGS);
    assert.equal(h.count('app_status'), 0);
  });

  describe('pausing', () => {
    const END = NOW + 15 * 60000;
    // A core whose pause sets the status's end (or, with `end` null, leaves none).
    function pausing({ end = END, refuse = null } = {}) {
      const asked = [];
      let status = { pausedUntil: null };
      const h = harness({
        answers: {
          app_status: () => status,
          pause: ({ minutes }) => {
            asked.push(minutes);
            if (refuse) throw refuse;
            status = { pausedUntil: minutes === 0 ? null : end };
            return null;
          },
        },
      });
      return { h, asked };
    }

    it('pauses, redraws the page that shows the pause and says until when, with Resume', async () => {
      const cases = [
        // [page, what is drawn again]
        ['home', ['draw home', 'dispose home', 'draw home']],
        ['apps', ['draw home', 'dispose home', 'draw apps', 'dispose apps', 'draw apps']],
        ['activity', ['draw home', 'dispose home', 'draw activity']],
      ];
      for (const [page, drawn] of cases) {
        const { h, asked } = pausing();
        await h.shell.start();
        if (page !== 'home') await h.shell.go(page);
        const sideBars = h.chrome.length;
        await h.shell.pause(15);
        assert.deepEqual(asked, [15], page);
        assert.deepEqual(h.log, drawn, page);
        assert.ok(h.chrome.length > sideBars, `${page}: the side bar is drawn again`);
        assert.equal(h.chrome.at(-1).status.pausedUntil, END, page);
        const t = h.toasts.at(-1);
        assert.deepEqual(
          [t.text, t.kind, t.action.label],
          [`Protection paused until T${END}`, undefined, 'Resume'],
        );
      }
    });

    it("resumes from the pause's toast and says protection is back on", async () => {
      const { h, asked } = pausing();
      await h.shell.start();
      await h.shell.pause(15);
      await h.toasts.at(-1).action.run();
      assert.deepEqual(asked, [15, 0]);
      assert.deepEqual(h.toasts.at(-1), { text: 'Protection is back on', kind: 'ok' });
      assert.equal(h.shell.status.pausedUntil, null);
    });

    it('names the end the pause asked for when the status has none', async () => {
      const { h } = pausing({ end: null });
      await h.shell.start();
      await h.shell.pause(15);
      assert.equal(h.toasts.at(-1).text, `Protection paused until T${END}`);
    });

    it('shows a refused pause as an error and leaves the page as it was', async () => {
      const { h } = pausing({ refuse: 'locked' });
      await h.shell.start();
      await h.shell.pause(15);
      assert.deepEqual(h.toasts, [{ text: 'locked', kind: 'err' }]);
      assert.deepEqual(h.log, ['draw home']);
      assert.equal(h.count('app_status'), 0);
    });

    it('locks now, and shows a failure as an error', async () => {
      const locked = harness({ answers: { lock_now: () => null } });
      await locked.shell.start();
      await locked.shell.lockNow();
      assert.equal(locked.count('lock_now'), 1);
      assert.deepEqual(locked.toasts, []);
      const failing = harness({ answers: { lock_now: () => Promise.reject('not set up yet') } });
      await failing.shell.start();
      await failing.shell.lockNow();
      assert.deepEqual(failing.toasts, [{ text: 'not set up yet', kind: 'err' }]);
    });
  });

  it('gives its pages the pause', async () => {
    let pageCtx = null;
    const h = harness({
      answers: { pause: () => null },
      pages: { home: (ctx) => ((pageCtx = ctx), () => {}) },
    });
    await h.shell.start();
    await pageCtx.pause(0);
    assert.equal(h.count('pause'), 1);
    assert.deepEqual(h.toasts.at(-1), { text: 'Protection is back on', kind: 'ok' });
  });

  it('looks for a new recovery key at its start and on every page change after', async () => {
    const looks = [];
    const h = harness({ recoveryKey: { start: () => looks.push('start'), look: () => looks.push('look') } });
    await h.shell.start();
    assert.deepEqual(looks, ['start']);
    await h.shell.go('about');
    await h.fire('ui://navigate', 'settings');
    assert.deepEqual(looks, ['start', 'look', 'look']);
    await h.fire('ui://navigate', 'nowhere');
    h.shell.stop();
    await h.shell.go('home');
    assert.deepEqual(looks, ['start', 'look', 'look']);
  });
});

describe('the shell and the vault', () => {
  it('shows a vault failure as an error toast for 8 s, except on the Vault page, which shows its own', async () => {
    const h = harness();
    await h.shell.start();
    await h.fire('vault://error', '“a.txt” was not locked: it is open in another app');
    await h.fire('vault://error', '');
    assert.deepEqual(h.toasts, [
      { text: '“a.txt” was not locked: it is open in another app', kind: 'err', duration: 8000 },
    ]);
    await h.shell.go('vault');
    await h.fire('vault://error', 'another');
    assert.equal(h.toasts.length, 1);
  });

  it('forgets the notices about unfinished locking once they were read, and keeps them when that fails', async () => {
    let fail = true;
    const h = harness({
      status: {
        interruptedLocks: ['Kelvaris stopped while it was locking “a”, so it is not locked. Lock it again.'],
      },
      answers: {
        vault_interrupted_seen: () => {
          if (fail) throw 'locked';
          return null;
        },
      },
    });
    await h.shell.start();
    await h.shell.interruptedSeen();
    assert.equal(h.shell.status.interruptedLocks.length, 1);
    assert.deepEqual(h.toasts, [{ text: 'locked', kind: 'err' }]);
    fail = false;
    await h.shell.interruptedSeen();
    assert.deepEqual(h.shell.status.interruptedLocks, []);
    assert.deepEqual(h.chrome.at(-1).status.interruptedLocks, [], 'the banner is drawn again without them');
  });
});
