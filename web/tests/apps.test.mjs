// The Apps page's logic and texts: the picker's groups and search, initials and colours, the
// actions (switch, remove and its Undo, add and its refusals) on a stand-in shell, the icon
// loader's limits, home's Apps tile and checklist, Settings' line and the shell's app-lock
// warnings.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { createClosers } from '../lib/closers.js';
import { createAppsActions, createIconLoader } from '../views/main/apps-actions.js';
import {
  appName,
  appsSettingsLine,
  appsTile,
  emptyApps,
  initials,
  lockWarnings,
  nameHash,
  nameHue,
  pickerGroups,
  pickerStep,
  ruleLine,
  usableIcon,
} from '../views/main/apps-texts.js';
import { checklistTasks, checklistView } from '../views/main/checklist.js';
import { isPage, pageForShortcut } from '../views/main/pages.js';
import { createShell } from '../views/main/shell.js';

const tick = () => new Promise((resolve) => setImmediate(resolve));
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await tick();
};
const at = (ms) => `T${ms}`;
const NOW = 1_700_000_000_000;
const FACE = { faceEnrolled: true };
const rule = (name, over = {}) => ({
  id: `app-${name}`,
  name,
  path: `/usr/bin/${name.toLowerCase()}`,
  enabled: true,
  ...over,
});
const SETTINGS = { methods: { face: true, os: true, pin: true }, idleMinutes: 5, apps: [] };
const withRules = (...apps) => ({ ...SETTINGS, apps });

describe('initials and colours', () => {
  it('takes one or two initials from the first words of the name', () => {
    const cases = [
      ['firefox', 'F'],
      ['Google Chrome', 'GC'],
      ['signal-desktop', 'SD'],
      ['org.gnome.Photos', 'OG'],
      ['  thunderbird  ', 'T'],
      ['élément', 'É'],
      ['𝒳 mail', '𝒳M'], // a character beyond 16 bits stays whole
      ['', '?'],
      ['--', '?'],
    ];
    for (const [name, want] of cases) assert.equal(initials(name), want, JSON.stringify(name));
  });

  it('hashes the lower-cased name as an unsigned 32-bit number, the hue modulo 360', () => {
    // The values of an exact (BigInt) computation: the hash wraps past 2^32 on names of a few
    // letters, and never turns negative.
    const cases = [
      ['a', 97, 97],
      ['firefox', 3445514969, 329],
      ['FireFox', 3445514969, 329],
      ['Google Chrome', 4191164993, 353],
      ['signal-desktop', 422885879, 359],
      ['', 0, 0],
    ];
    for (const [name, hash, hue] of cases) {
      assert.equal(nameHash(name), hash, name);
      assert.equal(nameHue(name), hue, name);
    }
  });

  it('names an app by its name, else by the file name of its path', () => {
    assert.equal(appName({ name: 'Mail', path: '/usr/bin/mail-client' }), 'Mail');
    assert.equal(appName({ name: '  ', path: '/opt/Tool/tool' }), 'tool');
    assert.equal(appName({ path: '/opt/app/' }), 'app');
  });

  it('takes only a PNG data address for an icon', () => {
    const cases = [
      ['data:image/png;base64,iVBORw0KGgo=', true],
      ['data:image/png;base64,', false],
      ['data:image/svg+xml;base64,PHN2Zz4=', false],
      ['DATA:image/png;base64,iVBOR', false],
      [' data:image/png;base64,iVBOR', false],
      ['data:image/png;base64,iVB"OR', false],
      ['https://example.org/icon.png', false],
      [null, false],
      [42, false],
    ];
    for (const [answer, usable] of cases)
      assert.equal(usableIcon(answer), usable ? answer : null, JSON.stringify(answer));
  });
});

describe('the picker', () => {
  const RUNNING = [
    { name: 'calculator', path: '/usr/bin/gnome-calculator', locked: false },
    { name: 'firefox', path: '/usr/lib/firefox-esr/firefox-esr', locked: false },
    { name: 'gedit', path: '/usr/bin/gedit', locked: false },
    { name: 'signal-desktop', path: '/opt/Signal/signal-desktop', locked: true },
    { name: 'Thunderbird', path: '/usr/lib/thunderbird/thunderbird', locked: false },
    { name: 'terminal', path: '/usr/libexec/gnome-terminal-server', locked: false },
  ];
  const names = (view) => view.groups.map((g) => [g.title, g.items.map((a) => a.name)]);

  it('puts suggested apps first and the rest under "Running now", in the core\'s order', () => {
    const view = pickerGroups(RUNNING, '', []);
    assert.deepEqual(names(view), [
      ['Suggested', ['firefox', 'signal-desktop', 'Thunderbird']],
      ['Running now', ['calculator', 'gedit', 'terminal']],
    ]);
    assert.equal(view.first.name, 'firefox');
  });

  it('matches a search by name or path in any letter case', () => {
    const cases = [
      ['THUNDER', ['Thunderbird']],
      ['/usr/bin/', ['calculator', 'gedit']],
      ['libexec', ['terminal']],
      ['  gedit ', ['gedit']],
      ['signal', ['signal-desktop']],
      ['nothing like it', []],
    ];
    for (const [query, want] of cases) {
      const view = pickerGroups(RUNNING, query, []);
      assert.deepEqual(names(view), want.length ? [['Matching apps', want]] : [], query);
    }
  });

  it('shows locked apps but lets Enter pick only an app that is not locked', () => {
    const locked = pickerGroups(RUNNING, 'signal', []);
    assert.equal(locked.groups[0].items[0].locked, true);
    assert.equal(locked.first, null);
    // A rule of the page locks an app the core's answer did not mark yet (paths exact).
    const byRule = pickerGroups(RUNNING, '', [rule('Firefox', { path: '/usr/lib/firefox-esr/firefox-esr' })]);
    assert.equal(byRule.groups[0].items[0].locked, true);
    assert.equal(byRule.first.name, 'Thunderbird');
    const otherCase = pickerGroups(RUNNING, 'gedit', [rule('Gedit', { path: '/usr/bin/Gedit' })]);
    assert.equal(otherCase.groups[0].items[0].locked, false, '/usr/bin/Gedit is another program');
  });

  it('has no groups without running apps, and skips entries without a path', () => {
    assert.deepEqual(pickerGroups([], '', []), { groups: [], first: null });
    assert.deepEqual(pickerGroups(null, '', []), { groups: [], first: null });
    const view = pickerGroups([{ name: 'x' }, { name: 'y', path: '' }, null, { path: '/usr/bin/z' }], '', []);
    assert.deepEqual(names(view), [['Running now', ['z']]]);
  });

  it('steps the focus from the search field through the entries with the arrows', () => {
    const cases = [
      ['ArrowDown', -1, 3, 0],
      ['ArrowDown', 0, 3, 1],
      ['ArrowDown', 2, 3, null],
      ['ArrowUp', 2, 3, 1],
      ['ArrowUp', 0, 3, -1],
      ['ArrowUp', -1, 3, null],
      ['ArrowDown', -1, 0, null],
      ['Enter', 0, 3, null],
    ];
    for (const [key, index, count, want] of cases)
      assert.equal(pickerStep(key, index, count), want, `${key} at ${index} of ${count}`);
  });
});

describe('what the page says', () => {
  it('shows each warning of the status as "Not locked"', () => {
    const status = { appLockWarnings: ['Signal runs as another user', '', 7, 'Slack is a script'] };
    assert.deepEqual(lockWarnings(status), [
      'Not locked: Signal runs as another user',
      'Not locked: Slack is a script',
    ]);
    assert.deepEqual(lockWarnings({}), []);
    assert.deepEqual(lockWarnings(null), []);
  });

  it('says under each rule whether it asks, is paused or is off', () => {
    const paused = { ...FACE, pausedUntil: NOW + 60000 };
    const cases = [
      [rule('Mail'), FACE, 'Asks for your face when it opens'],
      [rule('Mail'), {}, 'Asks for your PIN when it opens'],
      [rule('Mail'), paused, `Paused — opens without asking until T${NOW + 60000}`],
      [rule('Mail', { enabled: false }), paused, 'Off — opens without asking'],
      [rule('Mail', { enabled: false }), FACE, 'Off — opens without asking'],
      [rule('Mail'), { ...FACE, pausedUntil: NOW }, 'Asks for your face when it opens'],
    ];
    for (const [r, status, want] of cases) assert.equal(ruleLine(r, status, SETTINGS, NOW, at), want);
  });

  it('explains the three steps with the idle time', () => {
    const lines = (idleMinutes) => emptyApps(FACE, { ...SETTINGS, idleMinutes }).steps.map((s) => s.line);
    assert.deepEqual(emptyApps(FACE, SETTINGS).steps[1].title, 'Kelvaris asks for your face');
    assert.equal(lines(5)[2], 'When you quit it, when the laptop sleeps, or after 5 idle minutes.');
    assert.equal(lines(1)[2], 'When you quit it, when the laptop sleeps, or after 1 idle minute.');
    assert.equal(lines(0)[2], 'When you quit it, when the laptop sleeps.');
    assert.equal(lines(undefined)[2], 'When you quit it, when the laptop sleeps.');
  });

  it("fills home's Apps tile", () => {
    const three = withRules(
      rule('Mail'),
      rule('Off', { enabled: false }),
      rule('Photos'),
      rule('Chat'),
      rule('Web'),
    );
    const cases = [
      [FACE, three, { value: '4 locked', line: 'Mail, Photos, Chat' }],
      [FACE, withRules(rule('Mail')), { value: '1 locked', line: 'Mail' }],
      [
        { ...FACE, pausedUntil: NOW + 1 },
        three,
        { value: 'Paused', line: `Open without asking until T${NOW + 1}` },
      ],
      [FACE, SETTINGS, { value: 'None yet', line: 'Ask for your face when they open' }],
      [
        {},
        withRules(rule('Off', { enabled: false })),
        { value: 'None yet', line: 'Ask for your PIN when they open' },
      ],
      [FACE, null, { value: '—', line: '' }],
    ];
    for (const [status, settings, want] of cases) assert.deepEqual(appsTile(status, settings, NOW, at), want);
  });

  it("writes Settings' line about locked apps", () => {
    assert.equal(appsSettingsLine(FACE, SETTINGS), 'No apps are locked yet.');
    assert.equal(appsSettingsLine(FACE, withRules(rule('Mail'))), '1 app asks for your face when it opens.');
    assert.equal(
      appsSettingsLine({}, withRules(rule('Mail'), rule('Web'), rule('Off', { enabled: false }))),
      '2 apps ask for your PIN when they open.',
    );
    assert.equal(appsSettingsLine(FACE, null), 'No apps are locked yet.');
  });
});

// The actions on a stand-in shell: save keeps what it is sent (or fails once when told), toasts
// and redraws are recorded.
function actionsHarness({ rules = [], fromPath = {}, failSave = null } = {}) {
  const state = { status: FACE, settings: withRules(...rules) };
  const toasts = [];
  const saved = [];
  const log = [];
  let failNext = failSave;
  const invoke = async (name, args) => {
    await tick();
    assert.equal(name, 'app_rule_from_path');
    const answer = fromPath[args.path];
    if (answer === undefined) throw 'pick an application (a program file, not a script)';
    return answer;
  };
  const save = async (next) => {
    await tick();
    if (failNext) {
      const err = failNext;
      failNext = null;
      throw err;
    }
    saved.push(next.apps.map((r) => r.name));
    state.settings = next;
    return { settings: next, status: state.status };
  };
  const actions = createAppsActions({
    invoke,
    save,
    shell: () => state,
    toast: (text, opts = {}) => toasts.push({ text, ...opts }),
    changed: () => log.push('changed'),
    added: (id) => log.push(`added ${id}`),
  });
  const names = () => state.settings.apps.map((r) => r.name);
  const undo = async (i = toasts.length - 1) => {
    toasts[i].action.run();
    await settle();
  };
  return { actions, state, toasts, saved, log, names, undo };
}

describe('switching and removing', () => {
  it('saves the switch and says so for 2200 ms', async () => {
    const h = actionsHarness({ rules: [rule('Mail'), rule('Photos', { enabled: false })] });
    await h.actions.setEnabled('app-Mail', false);
    await h.actions.setEnabled('app-Photos', true);
    assert.deepEqual(
      h.state.settings.apps.map((r) => r.enabled),
      [false, true],
    );
    assert.deepEqual(h.toasts, [
      { text: 'Mail opens without asking for now', kind: 'info', duration: 2200 },
      { text: 'Photos asks for your face again', kind: 'ok', duration: 2200 },
    ]);
  });

  it('builds quick changes one on the other', async () => {
    const h = actionsHarness({ rules: [rule('Mail'), rule('Photos')] });
    await Promise.all([h.actions.setEnabled('app-Mail', false), h.actions.setEnabled('app-Photos', false)]);
    assert.deepEqual(
      h.state.settings.apps.map((r) => r.enabled),
      [false, false],
    );
  });

  it('shows a failed save and keeps the record, redrawing what was there', async () => {
    const h = actionsHarness({ rules: [rule('Mail')], failSave: 'the settings could not be saved' });
    await h.actions.setEnabled('app-Mail', false);
    assert.deepEqual(h.toasts, [{ text: 'the settings could not be saved', kind: 'err' }]);
    assert.equal(h.state.settings.apps[0].enabled, true);
    assert.deepEqual(h.log, ['changed']);
  });

  it('removes a rule, and Undo puts it back at its old place', async () => {
    const h = actionsHarness({ rules: [rule('Mail'), rule('Photos'), rule('Web')] });
    await h.actions.remove('app-Photos');
    assert.deepEqual(h.names(), ['Mail', 'Web']);
    assert.equal(h.toasts[0].text, 'Photos opens without asking now');
    assert.equal(h.toasts[0].action.label, 'Undo');
    await h.undo(0);
    assert.deepEqual(h.names(), ['Mail', 'Photos', 'Web']);
  });

  it('puts a removed rule back at the end when the list got shorter, and not twice', async () => {
    const h = actionsHarness({ rules: [rule('Mail'), rule('Photos'), rule('Web')] });
    await h.actions.remove('app-Web');
    await h.actions.remove('app-Mail');
    await h.undo(0); // Web was third, and one rule is left
    assert.deepEqual(h.names(), ['Photos', 'Web']);
    await h.undo(0);
    assert.deepEqual(h.names(), ['Photos', 'Web'], 'a second Undo adds nothing');
    await h.undo(1);
    assert.deepEqual(h.names(), ['Mail', 'Photos', 'Web']);
  });
});

describe('adding', () => {
  const MAIL = rule('Mail');
  it('adds the rule the core made, marks it, and Undo takes it back', async () => {
    const h = actionsHarness({ rules: [rule('Web')], fromPath: { '/usr/bin/mail': MAIL } });
    await h.actions.add('/usr/bin/mail');
    assert.deepEqual(h.names(), ['Web', 'Mail']);
    assert.deepEqual(h.log, ['changed', 'added app-Mail']);
    assert.equal(h.toasts[0].text, 'Mail now asks for your face when it opens');
    assert.equal(h.toasts[0].kind, 'ok');
    await h.undo(0);
    assert.deepEqual(h.names(), ['Web']);
  });

  it('refuses an app a rule locks already: the same path, or the same id', async () => {
    const cases = [
      ['the same path', rule('Mail client', { id: 'app-other', path: '/usr/bin/mail' })],
      ['the same id', rule('Mail client', { id: 'app-Mail', path: '/usr/local/bin/mail' })],
    ];
    for (const [what, existing] of cases) {
      const h = actionsHarness({ rules: [existing], fromPath: { '/x': MAIL } });
      await h.actions.add('/x');
      assert.deepEqual(h.toasts, [{ text: 'Mail client is already locked', kind: 'err' }], what);
      assert.deepEqual(h.saved, [], what);
    }
  });

  it('takes a path in another letter case for another app', async () => {
    const h = actionsHarness({
      rules: [rule('tool', { id: 'app-a', path: '/opt/Tool/tool' })],
      fromPath: { '/opt/tool/tool': rule('tool', { id: 'app-b', path: '/opt/tool/tool' }) },
    });
    await h.actions.add('/opt/tool/tool');
    assert.deepEqual(h.names(), ['tool', 'tool']);
  });

  it("shows the core's refusal and an answer that is no rule as errors", async () => {
    const h = actionsHarness({ fromPath: { '/bad': { name: 'x' } } });
    await h.actions.add('/usr/bin/script.sh');
    await h.actions.add('/bad');
    assert.deepEqual(h.toasts, [
      { text: 'pick an application (a program file, not a script)', kind: 'err' },
      { text: 'the app could not be read', kind: 'err' },
    ]);
    assert.deepEqual(h.saved, []);
  });
});

describe('icons', () => {
  it('asks each path once, at most four at a time, and passes on only usable icons', async () => {
    const asked = [];
    const answers = new Map();
    let running = 0;
    let most = 0;
    const loaded = [];
    const loader = createIconLoader({
      fetch: (path) => {
        asked.push(path);
        running += 1;
        most = Math.max(most, running);
        return new Promise((resolve, reject) => answers.set(path, { resolve, reject })).finally(
          () => (running -= 1),
        );
      },
      loaded: (path, icon) => loaded.push([path, icon]),
    });
    const paths = ['/a', '/b', '/c', '/d', '/e', '/f'];
    for (const p of [...paths, '/a', '/b']) loader.want(p);
    await settle();
    assert.deepEqual(asked, ['/a', '/b', '/c', '/d']);
    answers.get('/a').resolve('data:image/png;base64,AAAA');
    answers.get('/b').resolve(null);
    answers.get('/c').reject('no icon');
    answers.get('/d').resolve('data:image/jpeg;base64,AAAA');
    await settle();
    answers.get('/e').resolve('data:image/png;base64,BBBB');
    answers.get('/f').resolve(null);
    await settle();
    assert.deepEqual(asked, paths, 'each path once');
    assert.equal(most, 4);
    assert.deepEqual(loaded, [
      ['/a', 'data:image/png;base64,AAAA'],
      ['/e', 'data:image/png;base64,BBBB'],
    ]);
    assert.equal(loader.get('/a'), 'data:image/png;base64,AAAA');
    assert.equal(loader.get('/b'), null);
    loader.want('/a');
    await settle();
    assert.equal(asked.length, 6, 'an answered path is not asked again');
  });

  it('asks nothing more once the page is gone', async () => {
    const asked = [];
    const loaded = [];
    let release;
    const loader = createIconLoader({
      fetch: (path) => (asked.push(path), new Promise((resolve) => (release = resolve))),
      loaded: (path) => loaded.push(path),
      limit: 1,
    });
    loader.want('/a');
    loader.want('/b');
    await settle();
    loader.stop();
    release('data:image/png;base64,AAAA');
    loader.want('/c');
    await settle();
    assert.deepEqual(asked, ['/a']);
    assert.deepEqual(loaded, []);
  });
});

describe('the checklist', () => {
  const view = (status, settings, { tested = false, hidden = false } = {}) =>
    checklistView(checklistTasks(status, settings, tested), { hidden, settingsKnown: settings !== null });

  it('counts the tasks this build has, marks the first open one next', () => {
    const v = view(FACE, SETTINGS);
    assert.deepEqual(
      [v.title, v.line, v.ring],
      ['Get started', 'Two small steps to get the most out of Kelvaris.', '0 of 2 done'],
    );
    assert.deepEqual(
      v.tasks.map((t) => [t.title, t.done, t.next, t.page, t.section]),
      [
        ['Add an app', false, true, 'apps', null],
        ['Test your face', false, false, 'settings', 'face'],
      ],
    );
  });

  it('is done with an app when any rule exists, even one switched off', () => {
    const v = view(FACE, withRules(rule('Mail', { enabled: false })));
    assert.deepEqual(
      v.tasks.map((t) => [t.done, t.next]),
      [
        [true, false],
        [false, true],
      ],
    );
    assert.equal(v.ring, '1 of 2 done');
  });

  it('offers face unlock without a face, and goes away when hidden, unknown or all done', () => {
    assert.equal(view({}, SETTINGS).tasks[1].title, 'Set up face unlock');
    assert.equal(view({}, withRules(rule('Mail')), { tested: true }).tasks[1].done, false);
    assert.equal(view(FACE, withRules(rule('Mail')), { tested: true }), null);
    assert.equal(view(FACE, SETTINGS, { hidden: true }), null);
    assert.equal(view(FACE, null), null);
  });
});

describe('the Apps page in the shell', () => {
  it('sits after home with Ctrl+4', () => {
    assert.ok(isPage('apps'));
    const key = { key: '4', code: 'Digit4', ctrlKey: true, altKey: false, shiftKey: false, metaKey: false };
    assert.equal(pageForShortcut(key), 'apps');
  });

  function shellHarness() {
    const listeners = new Map();
    const toasts = [];
    const log = [];
    const calls = [];
    let status = { appLockWarnings: [] };
    const invoke = async (name) => {
      calls.push(name);
      await tick();
      if (name === 'app_status') return status;
      if (name === 'get_settings') return SETTINGS;
      if (name === 'notices_take') return [];
      throw `Command ${name} not found`;
    };
    const shell = createShell({
      invoke,
      listen: (name, fn) => (listeners.set(name, fn), () => listeners.delete(name)),
      toast: (text, opts = {}) => toasts.push({ text, ...opts }),
      closers: createClosers(),
      status,
      timers: { now: () => NOW, setInterval: () => 1, clearInterval: () => {} },
      drawChrome: () => {},
      buildPage: (name, ctx) => {
        log.push(`draw ${name} ${JSON.stringify(ctx.status.appLockWarnings ?? [])}`);
        return () => log.push(`dispose ${name}`);
      },
    });
    const fire = async (name, payload) => {
      listeners.get(name)(payload);
      await settle();
    };
    return { shell, toasts, log, calls, fire, setStatus: (s) => (status = s) };
  }

  it('shows an app-lock warning for 6 seconds and redraws the Apps page with the new status', async () => {
    const h = shellHarness();
    await h.shell.start();
    await h.shell.go('apps');
    h.setStatus({ appLockWarnings: ['Slack runs as root'] });
    await h.fire('applock://warning', 'Slack runs as root and cannot be held back');
    assert.deepEqual(h.toasts, [
      { text: 'Slack runs as root and cannot be held back', kind: 'err', duration: 6000 },
    ]);
    assert.deepEqual(h.log.slice(-2), ['dispose apps', 'draw apps ["Slack runs as root"]']);
  });

  it('only reads the status again on another page, and toasts nothing for an empty warning', async () => {
    const h = shellHarness();
    await h.shell.start();
    const before = h.calls.filter((c) => c === 'app_status').length;
    await h.fire('applock://warning', '');
    assert.deepEqual(h.toasts, []);
    assert.equal(h.calls.filter((c) => c === 'app_status').length, before + 1);
    assert.deepEqual(h.log, ['draw home []']);
  });
});
