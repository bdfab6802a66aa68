// The setup wizard's logic on a stand-in bridge and a fake clock: its start, the steps with skip
// and back, the restore panel, the recovery key, finishing; and what it says.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  askedFor,
  doneLines,
  earlierKeyWarning,
  keyGroups,
  recoveryTexts,
  restoreLead,
  signInSwitch,
  startSettings,
  utcDateText,
  welcomeBackup,
} from '../views/main/wizard/texts.js';
import { lockingLines, reasonFor } from '../views/main/wizard/locking.js';
import { createWizard, FACE_ADVANCE_MS } from '../views/main/wizard/wizard.js';

const KEY = 'ABCD-EFGH-JKLM-NPQR-STUV-WXYZ';
const FRESH_KEY = 'QRST-UVWX-YZ23-4567-89AB-CDEF';
const OS = { available: true, label: 'your login password' };
const NEW_USER = {
  setupDone: false,
  existingVault: false,
  pinRestore: false,
  recoveryHere: false,
  osBiometric: OS,
  earlierSetupKeyAt: null,
};
const EXISTING =
  'EXISTING_VAULT: Kelvaris already has a vault on this computer. Restore it with your recovery key (or PIN) instead of starting over — a new vault would make your locked files unreadable.';

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

// A wizard over stand-ins. `answers` maps a command to its answer: a function of the arguments
// (throwing a text rejects) or a value. Every command, shell call, toast and re-render goes to
// `log` in order; timers run only when `advance` moves the fake clock past them.
function harness({ status = NEW_USER, answers = {}, picks = [], autostart } = {}) {
  const log = [];
  const calls = [];
  const toasts = [];
  let now = 0;
  let timers = [];
  const defaults = {
    app_status: () => status,
    setup_begin: () => null,
    setup_enrol_face: () => null,
    setup_set_pin: () => null,
    setup_recovery_key: () => KEY,
    setup_save_recovery: () => true,
    setup_finish: () => null,
    restore_with_pin: () => null,
    restore_vault: () => ({ recoveryKey: KEY }),
    vault_add: () => null,
    vault_list: () => [],
  };
  const table = { ...defaults, ...answers };
  const invoke = async (name, args = {}) => {
    calls.push([name, args]);
    log.push(name);
    await null;
    if (!(name in table)) throw `Command ${name} not found`;
    const answer = table[name];
    return typeof answer === 'function' ? answer(args) : answer;
  };
  const pickList = [...picks];
  const listeners = new Map();
  const w = createWizard({
    invoke,
    listen: (name, fn) => {
      listeners.set(name, fn);
      return () => listeners.delete(name);
    },
    status,
    toast: (text, { kind } = {}) => {
      toasts.push([kind ?? 'info', text]);
      log.push(`toast ${text}`);
    },
    setTimer: (fn, ms) => {
      const timer = { at: now + ms, fn };
      timers.push(timer);
      return () => {
        timers = timers.filter((t) => t !== timer);
      };
    },
    pickPaths: async (opts) => {
      log.push('shell:pick');
      calls.push(['shell:pick', opts]);
      return pickList.shift() ?? [];
    },
    setStartAtLogin: async (enable) => {
      log.push(`shell:autostart ${enable}`);
      if (autostart) throw autostart;
    },
    copyText: async (text) => {
      log.push('copy');
      calls.push(['copy', text]);
    },
    finished: () => log.push('finished'),
    changed: () => {},
  });
  const advance = async (ms) => {
    now += ms;
    const due = timers.filter((t) => t.at <= now);
    timers = timers.filter((t) => t.at > now);
    for (const t of due) t.fn();
    await settle();
  };
  const count = (name) => calls.filter(([n]) => n === name).length;
  const argsOf = (name) => calls.filter(([n]) => n === name).map(([, a]) => a);
  const fire = async (name, payload) => {
    listeners.get(name)?.(payload);
    await settle();
  };
  return {
    w,
    s: w.state,
    log,
    calls,
    toasts,
    advance,
    count,
    argsOf,
    listeners,
    fire,
    pending: () => timers.length,
  };
}

// A new user's wizard that has reached the given step, the face skipped on the way.
async function at(step, opts) {
  const h = harness(opts);
  await h.w.start();
  const path = ['face', 'pin', 'recovery', 'choose'];
  for (const s of path.slice(0, path.indexOf(step) + 1)) {
    if (s === 'face') h.w.go('face');
    if (s === 'pin') h.w.skipFace();
    if (s === 'recovery') await h.w.submitPin('135790', '135790');
    if (s === 'choose') {
      await settle();
      h.w.tickSaved(true);
      h.w.continueRecovery();
    }
  }
  await settle();
  assert.equal(h.s.step, step);
  return h;
}

describe('start', () => {
  const refuse = (text) => () => {
    throw text;
  };
  const cases = [
    ['a new user: setup_begin, then welcome', NEW_USER, () => null, 'welcome', 1, []],
    [
      'an existing vault in the status: no setup_begin, the restore panel',
      { ...NEW_USER, existingVault: true },
      () => null,
      'restore',
      0,
      [],
    ],
    [
      'setup_begin refusing with EXISTING_VAULT: the restore panel',
      NEW_USER,
      refuse(EXISTING),
      'restore',
      1,
      [],
    ],
    [
      'any other failure: an error toast, and the wizard goes on',
      NEW_USER,
      refuse('keychain: locked'),
      'welcome',
      1,
      [['err', 'keychain: locked']],
    ],
  ];
  for (const [name, status, begin, step, begun, toasts] of cases) {
    it(name, async () => {
      const h = harness({ status, answers: { setup_begin: begin } });
      await h.w.start();
      assert.deepEqual([h.s.step, h.count('setup_begin'), h.toasts], [step, begun, toasts]);
    });
  }

  it('asks for the status once more while the OS check is not reported available', async () => {
    const later = { ...NEW_USER, osBiometric: OS };
    const h = harness({
      status: { ...NEW_USER, osBiometric: { available: false, label: '' } },
      answers: { app_status: later },
    });
    await h.w.start();
    assert.equal(h.count('app_status'), 1);
    assert.equal(
      welcomeBackup(h.s.status.osBiometric.label),
      'Your face — with a PIN and your login password as backup.',
    );
  });

  it('does not ask again when the OS check is already there', async () => {
    const h = harness();
    await h.w.start();
    assert.equal(h.count('app_status'), 0);
  });
});

describe('steps, skip and back', () => {
  it('walks welcome → face → (skip) pin → recovery → choose, and back again', async () => {
    const h = harness();
    await h.w.start();
    assert.equal(h.w.canGoBack(), false);
    h.w.go('face');
    h.w.continueFace(); // nothing added yet: Continue does nothing
    assert.equal(h.s.step, 'face');
    h.w.skipFace();
    assert.deepEqual([h.s.step, h.s.faceSkipped, h.s.settings.methods.face], ['pin', true, false]);
    await h.w.submitPin('135790', '135790');
    assert.equal(h.s.step, 'recovery');
    await settle();
    h.w.continueRecovery(); // not ticked yet
    assert.equal(h.s.step, 'recovery');
    h.w.tickSaved(true);
    h.w.continueRecovery();
    assert.equal(h.s.step, 'choose');
    const back = [];
    while (h.w.canGoBack()) {
      h.w.back();
      back.push(h.s.step);
    }
    assert.deepEqual(back, ['recovery', 'pin', 'face', 'welcome']);
  });

  it('goes back to a finished face step without asking again, and Continue moves on', async () => {
    const h = await at('face');
    await h.w.saveFace([[0.1], [0.2], [0.3], [0.4], [0.5]]);
    await h.advance(FACE_ADVANCE_MS);
    assert.equal(h.s.step, 'pin');
    h.w.back();
    assert.deepEqual([h.s.step, h.s.faceAdded, h.s.faceAngles], ['face', true, 5]);
    h.w.skipFace(); // "Set up later" is gone once a face was added
    assert.equal(h.s.settings.methods.face, true);
    h.w.continueFace();
    assert.equal(h.s.step, 'pin');
    assert.equal(h.count('setup_enrol_face'), 1);
  });

  it('a PIN already set need not be typed again', async () => {
    const h = await at('recovery');
    h.w.back();
    await h.w.submitPin('', '');
    assert.equal(h.s.step, 'recovery');
    assert.equal(h.count('setup_set_pin'), 1);
  });

  it('a face added after a skip is no longer counted as skipped', async () => {
    const h = await at('pin');
    h.w.back();
    await h.w.saveFace([[1], [2], [3], [4]]);
    assert.deepEqual([h.s.faceSkipped, h.s.faceAdded, h.s.settings.methods.face], [false, true, true]);
  });
});

describe('the face step moving on by itself', () => {
  it('moves on 1600 ms after the face was saved', async () => {
    const h = await at('face');
    await h.w.saveFace([[1], [2], [3], [4]]);
    assert.deepEqual(h.argsOf('setup_enrol_face'), [{ descriptors: [[1], [2], [3], [4]] }]);
    await h.advance(FACE_ADVANCE_MS - 1);
    assert.equal(h.s.step, 'face');
    await h.advance(1);
    assert.equal(h.s.step, 'pin');
  });

  const navigations = [
    ['Back first', (w) => w.back(), 'welcome'],
    ['Continue first: moves once, not twice', (w) => w.continueFace(), 'pin'],
  ];
  for (const [name, act, want] of navigations) {
    it(`is cancelled when the user navigates first (${name})`, async () => {
      const h = await at('face');
      await h.w.saveFace([[1], [2], [3], [4]]);
      act(h.w);
      assert.equal(h.pending(), 0);
      await h.advance(FACE_ADVANCE_MS);
      assert.equal(h.s.step, want);
    });
  }

  it('a face that could not be saved leaves the step as it was', async () => {
    const h = await at('face', {
      answers: {
        setup_enrol_face: () => {
          throw 'setup has not started';
        },
      },
    });
    await assert.rejects(h.w.saveFace([[1], [2], [3], [4]]), (err) => err === 'setup has not started');
    assert.deepEqual([h.s.faceAdded, h.pending()], [false, 0]);
  });

  it('stopping the wizard drops the pending move', async () => {
    const h = await at('face');
    await h.w.saveFace([[1], [2], [3], [4]]);
    h.w.stop();
    assert.equal(h.pending(), 0);
  });
});

describe('the PIN step', () => {
  const refused = [
    ['too short', '12345', '12345', 'Use at least 6 digits.'],
    ['too long', '1357913579135', '1357913579135', 'Use at most 12 digits.'],
    ['easy', '111111', '111111', 'Too easy to guess — avoid repeats like 111111 and runs like 123456.'],
    ['not repeated', '135790', '', 'Type the same PIN again to confirm.'],
    ['different', '135790', '135791', "The two PINs don't match."],
    ["the PIN's own problem comes before the confirmation's", '1234', '', 'Use at least 6 digits.'],
  ];
  for (const [name, pin, again, text] of refused) {
    it(`refuses ${name} without asking the core`, async () => {
      const h = await at('pin');
      await h.w.submitPin(pin, again);
      assert.deepEqual([h.s.step, h.s.pinError, h.count('setup_set_pin')], ['pin', text, 0]);
    });
  }

  it("shows the core's refusal under the fields and stays", async () => {
    const h = await at('pin', {
      answers: {
        setup_set_pin: () => {
          throw 'setup has not started';
        },
      },
    });
    await h.w.submitPin('135790', '135790');
    assert.deepEqual(
      [h.s.step, h.s.pinError, h.s.pinBusy, h.s.pinSet],
      ['pin', 'setup has not started', false, false],
    );
  });

  it('moves on only if the PIN step is still shown when the PIN is saved', async () => {
    let release;
    const h = await at('pin', {
      answers: { setup_set_pin: () => new Promise((resolve) => (release = resolve)) },
    });
    const saving = h.w.submitPin('135790', '135790');
    await settle();
    h.w.back();
    release(null);
    await saving;
    assert.deepEqual([h.s.step, h.s.pinSet], ['face', true]);
  });

  it('saves the PIN and moves on', async () => {
    const h = await at('pin');
    await h.w.submitPin('135790', '135790');
    assert.deepEqual(h.argsOf('setup_set_pin'), [{ pin: '135790' }]);
    assert.deepEqual([h.s.step, h.s.pinError, h.s.pinSet], ['recovery', null, true]);
  });
});

describe('the recovery step', () => {
  it('asks for the key once, however often the step is shown', async () => {
    const h = await at('recovery');
    assert.equal(h.s.recoveryKey, KEY);
    h.w.back();
    await h.w.submitPin('', '');
    await settle();
    assert.equal(h.count('setup_recovery_key'), 1);
  });

  it('a key that could not be made shows the error and can be asked for again', async () => {
    let fail = true;
    const h = await at('recovery', {
      answers: {
        setup_recovery_key: () => {
          if (fail) throw 'setup has not started';
          return KEY;
        },
      },
    });
    assert.deepEqual([h.s.recoveryKey, h.s.keyError], [null, 'setup has not started']);
    h.w.tickSaved(true);
    h.w.continueRecovery();
    assert.equal(h.s.step, 'recovery', 'no key, no going on');
    fail = false;
    await h.w.loadKey();
    assert.deepEqual([h.s.recoveryKey, h.s.keyError], [KEY, null]);
  });

  const saves = [
    [
      'a saved file ticks the box',
      true,
      { fileSaved: true, keySaved: true },
      [['ok', 'Recovery file saved']],
    ],
    ['a cancelled dialog changes nothing', false, { fileSaved: false, keySaved: false }, []],
    [
      'a failed save shows its text',
      () => {
        throw 'That folder cannot be written to';
      },
      { fileSaved: false, keySaved: false },
      [['err', 'That folder cannot be written to']],
    ],
  ];
  for (const [name, answer, want, toasts] of saves) {
    it(name, async () => {
      const h = await at('recovery', { answers: { setup_save_recovery: answer } });
      await h.w.saveFile();
      assert.deepEqual({ fileSaved: h.s.fileSaved, keySaved: h.s.keySaved }, want);
      assert.deepEqual(h.toasts, toasts);
      assert.equal(h.s.savingFile, false);
    });
  }

  it('copying the key ticks the box', async () => {
    const h = await at('recovery');
    await h.w.copyKey();
    assert.deepEqual(h.argsOf('copy'), [KEY]);
    assert.deepEqual([h.s.copied, h.s.keySaved], [true, true]);
    assert.deepEqual(h.toasts, [
      ['ok', 'Copied — paste it into a note or password manager that isn’t only on this laptop'],
    ]);
  });

  it('the box may be ticked by hand, and unticked again', async () => {
    const h = await at('recovery');
    h.w.tickSaved(true);
    h.w.tickSaved(false);
    h.w.continueRecovery();
    assert.equal(h.s.step, 'recovery');
  });
});

describe('the restore panel', () => {
  const leads = [
    [
      'existing, PIN possible',
      { existingVault: true, pinRestore: true },
      'pin',
      /Use your PIN or your recovery key/,
    ],
    ['existing, key only', { existingVault: true, pinRestore: false }, 'key', /Enter your recovery key/],
    ['opened from welcome', { existingVault: false, pinRestore: true }, 'key', /^Moving from another laptop/],
  ];
  for (const [name, flags, form, lead] of leads) {
    it(`${name}: the ${form} form first`, async () => {
      const h = harness({ status: { ...NEW_USER, ...flags } });
      await h.w.start();
      if (!flags.existingVault) h.w.openRestore();
      assert.deepEqual([h.s.step, h.s.restoreForm], ['restore', form]);
      assert.match(
        restoreLead({ existingVault: h.s.existingVault, pinRestore: h.s.status.pinRestore }),
        lead,
      );
    });
  }

  it('goes back to welcome only when no vault exists', async () => {
    const fresh = harness();
    await fresh.w.start();
    fresh.w.openRestore();
    fresh.w.restoreBack();
    assert.equal(fresh.s.step, 'welcome');
    const existing = harness({ status: { ...NEW_USER, existingVault: true } });
    await existing.w.start();
    existing.w.restoreBack();
    assert.equal(existing.s.step, 'restore');
  });

  it('offers the PIN form only where a PIN can restore', async () => {
    const h = harness({ status: { ...NEW_USER, existingVault: true, pinRestore: false } });
    await h.w.start();
    h.w.switchRestoreForm('pin');
    assert.equal(h.s.restoreForm, 'key');
  });

  it('with the PIN: "Save your new recovery key" with a freshly made key', async () => {
    const h = harness({
      status: { ...NEW_USER, existingVault: true, pinRestore: true, earlierSetupKeyAt: Date.UTC(2026, 0, 1) },
      answers: {
        setup_recovery_key: FRESH_KEY,
        setup_begin: () => {
          throw 'ignored';
        },
      },
    });
    await h.w.start();
    await h.w.restoreWithPin('135790');
    assert.deepEqual(h.argsOf('restore_with_pin'), [{ pin: '135790' }]);
    assert.deepEqual(h.log.slice(-3), [
      'restore_with_pin',
      'setup_begin',
      'toast Welcome back — now set up your face, a PIN and a new recovery key',
    ]);
    assert.deepEqual([h.s.step, h.s.restored], ['face', 'pin']);
    h.w.skipFace();
    await h.w.submitPin('135790', '135790');
    await settle();
    assert.equal(recoveryTexts(h.s.restored).title, 'Save your new recovery key');
    assert.equal(h.s.recoveryKey, FRESH_KEY);
    assert.equal(h.count('setup_recovery_key'), 1);
    assert.equal(
      earlierKeyWarning(h.s.status, h.s.restored),
      null,
      'no warning about an earlier key after a restore',
    );
  });

  it('with the kit: the same key again, not a new one', async () => {
    const h = harness({
      status: { ...NEW_USER, existingVault: true },
      picks: [['/home/u/Kelvaris recovery kit.txt']],
    });
    await h.w.start();
    await h.w.chooseKit();
    await h.w.restoreWithKey('  abcd-efgh-jklm-npqr-stuv-wxyz \n');
    assert.deepEqual(h.argsOf('shell:pick'), [
      {
        title: 'Choose your Kelvaris recovery kit',
        filters: [{ name: 'Recovery kit', extensions: ['txt'] }],
        folders: false,
        multiple: false,
      },
    ]);
    assert.deepEqual(h.argsOf('restore_vault'), [
      { kitPath: '/home/u/Kelvaris recovery kit.txt', recoveryKey: 'abcd-efgh-jklm-npqr-stuv-wxyz' },
    ]);
    assert.deepEqual(h.toasts.at(-1), ['ok', 'Restored — now set up your face and PIN on this laptop']);
    assert.deepEqual([h.s.step, h.s.restored], ['face', 'kit']);
    assert.equal(h.w.canGoBack(), false, 'the restored vault is not given up by going back');
    h.w.skipFace();
    await h.w.submitPin('135790', '135790');
    await settle();
    assert.equal(h.s.recoveryKey, KEY);
    assert.equal(h.count('setup_recovery_key'), 0);
    assert.match(recoveryTexts('kit').lead, /^Your locked files were restored with this key/);
  });

  it('the key alone: no kit path', async () => {
    const h = harness({ status: { ...NEW_USER, existingVault: true, recoveryHere: true } });
    await h.w.start();
    await h.w.restoreWithKey(KEY);
    assert.deepEqual(h.argsOf('restore_vault'), [{ kitPath: null, recoveryKey: KEY }]);
  });

  it('a cancelled file dialog keeps the file chosen before', async () => {
    const h = harness({ status: { ...NEW_USER, existingVault: true }, picks: [['/a/kit.txt'], []] });
    await h.w.start();
    await h.w.chooseKit();
    await h.w.chooseKit();
    assert.equal(h.s.kitPath, '/a/kit.txt');
  });

  const refusals = [
    [
      'a wrong PIN under the PIN form',
      (w) => w.restoreWithPin('135790'),
      'restore_with_pin',
      "That PIN isn't right.",
      'pin',
    ],
    [
      'a foreign kit under the key form',
      (w) => w.restoreWithKey(''),
      'restore_vault',
      'This kit belongs to a different vault than the one on this computer. Kelvaris will not replace it.',
      'key',
    ],
  ];
  for (const [name, act, command, text, form] of refusals) {
    it(`shows ${name}, and stays`, async () => {
      const h = harness({
        status: { ...NEW_USER, existingVault: true, pinRestore: true },
        answers: {
          [command]: () => {
            throw text;
          },
        },
      });
      await h.w.start();
      await act(h.w);
      assert.deepEqual(
        [h.s.step, h.s.restoreError, h.s.restoreBusy, h.s.restored],
        ['restore', { form, text }, false, null],
      );
      h.w.switchRestoreForm(form === 'pin' ? 'key' : 'pin');
      assert.equal(h.s.restoreError, null, 'switching forms clears the error');
    });
  }

  it('a failing file dialog shows its text under the key form', async () => {
    const broken = createWizard({
      invoke: async () => null,
      status: { ...NEW_USER, existingVault: true },
      toast: () => {},
      setTimer: () => () => {},
      pickPaths: async () => {
        throw 'no display';
      },
    });
    await broken.start();
    await broken.chooseKit();
    assert.deepEqual(broken.state.restoreError, { form: 'key', text: 'no display' });
  });
});

describe('finishing', () => {
  it('sends the settings, reads the status, sets start at login, then shows done', async () => {
    const h = await at('choose');
    h.w.setSwitch('startAtLogin', false);
    h.w.setSwitch('lockOnWake', false);
    h.w.setSwitch('idleMinutes', 0); // not a switch of this step
    const from = h.log.length;
    await h.w.finish();
    assert.deepEqual(h.log.slice(from), ['setup_finish', 'app_status', 'shell:autostart false']);
    assert.deepEqual(h.argsOf('setup_finish'), [
      {
        settings: {
          ...startSettings(),
          methods: { face: false, os: true, pin: true },
          lockOnWake: false,
          startAtLogin: false,
        },
      },
    ]);
    assert.deepEqual([h.s.step, h.s.finishing], ['done', false]);
    h.w.openKelvaris();
    assert.equal(h.log.at(-1), 'finished');
  });

  it('a failure shows an error toast, gives the button back, and may be retried', async () => {
    let fail = true;
    const h = await at('choose', {
      answers: {
        setup_finish: () => {
          if (fail) throw 'keychain: the keyring is locked';
          return null;
        },
      },
    });
    const pending = h.w.finish();
    assert.equal(h.s.finishing, true);
    h.w.finish(); // a second press while it runs does nothing
    await pending;
    assert.deepEqual([h.s.step, h.s.finishing], ['choose', false]);
    assert.deepEqual(h.toasts.at(-1), ['err', 'keychain: the keyring is locked']);
    assert.equal(h.count('app_status'), 0);
    fail = false;
    await h.w.finish();
    assert.equal(h.s.step, 'done');
    assert.equal(h.count('setup_finish'), 2);
  });

  it('a failing start-at-login switch does not stop it', async () => {
    const h = await at('choose', { autostart: 'the autostart folder cannot be written' });
    await h.w.finish();
    assert.equal(h.s.step, 'done');
  });

  it('the switches do not change while finishing', async () => {
    const h = await at('choose');
    const pending = h.w.finish();
    h.w.setSwitch('lockOnWake', false);
    await pending;
    assert.equal(h.s.settings.lockOnWake, true);
  });
});

describe('what the wizard says', () => {
  it('groups the key', () => {
    const cases = [
      [KEY, ['ABCD', 'EFGH', 'JKLM', 'NPQR', 'STUV', 'WXYZ']],
      ['ABCDEFGHJKLMNPQRSTUVWXYZ', ['ABCD', 'EFGH', 'JKLM', 'NPQR', 'STUV', 'WXYZ']],
      ['ABCDEFGHJKLMNPQR', ['ABCD', 'EFGH', 'JKLM', 'NPQR']],
      ['ABCDEFGHJKLMNPQ', ['ABCDEFGHJKLMNPQ'], 'under 16 without dashes: one group'],
      ['ABCDEFGHJKLMNPQRS', ['ABCD', 'EFGH', 'JKLM', 'NPQR', 'S']],
      ['AB-CDE-F', ['AB', 'CDE', 'F']],
      ['  ABCD-EFGH  ', ['ABCD', 'EFGH']],
      ['ABCD--EFGH', ['ABCD', 'EFGH']],
      ['', []],
      [null, []],
    ];
    for (const [key, want] of cases) assert.deepEqual(keyGroups(key), want, String(key));
  });

  it('writes the date in UTC', () => {
    const cases = [
      [Date.UTC(2026, 2, 5, 9, 7), '5 March 2026, 09:07 UTC'],
      [Date.UTC(2026, 0, 1, 0, 0), '1 January 2026, 00:00 UTC'],
      [Date.UTC(2026, 11, 31, 23, 59, 59, 999), '31 December 2026, 23:59 UTC'],
      [Date.UTC(2024, 1, 29, 12, 30), '29 February 2024, 12:30 UTC'],
      [0, '1 January 1970, 00:00 UTC'],
      [Number.NaN, ''],
      ['1700000000000', ''],
      [8.64e15 + 1, ''],
    ];
    for (const [ms, want] of cases) assert.equal(utcDateText(ms), want, String(ms));
  });

  it('warns about an earlier key only for a new vault with a time', () => {
    const at = Date.UTC(2026, 2, 5, 9, 7);
    assert.equal(
      earlierKeyWarning({ earlierSetupKeyAt: at }, null),
      'This is a new recovery key. Kelvaris was closed before your earlier setup finished, so the key it showed you then — and any kit saved with it (dated 5 March 2026, 09:07 UTC) — won’t work. Save this one instead.',
    );
    for (const [status, restored] of [
      [{ earlierSetupKeyAt: null }, null],
      [{}, null],
      [{ earlierSetupKeyAt: at }, 'kit'],
      [{ earlierSetupKeyAt: at }, 'pin'],
    ]) {
      assert.equal(earlierKeyWarning(status, restored), null);
    }
  });

  it('names the OS check where it is on and available', () => {
    const methods = (face, os) => ({ face, os, pin: true });
    const cases = [
      [{ faceAdded: true, methods: methods(true, true), label: 'your login password' }, 'your face'],
      [
        { faceAdded: false, methods: methods(false, true), label: 'your login password' },
        'your PIN or your login password',
      ],
      [{ faceAdded: false, methods: methods(false, false), label: 'your login password' }, 'your PIN'],
      [{ faceAdded: false, methods: methods(false, true), label: null }, 'your PIN'],
    ];
    for (const [args, want] of cases) assert.equal(askedFor(args), want);
    assert.equal(welcomeBackup(null), 'Your face — with a PIN as backup.');
  });

  it('titles the sign-in switch by the start-at-login switch', () => {
    assert.deepEqual(signInSwitch({ startAtLogin: true, asked: 'your face' }), {
      title: 'Lock right after I sign in',
      line: 'Kelvaris asks for your face when the laptop starts.',
    });
    assert.deepEqual(signInSwitch({ startAtLogin: false, asked: 'your face' }), {
      title: 'Lock when I open Kelvaris',
      line: 'It can’t lock at sign-in while Kelvaris doesn’t start with your laptop (the switch below).',
    });
  });

  it('lists what is on when done', () => {
    const settings = (over) => ({ ...startSettings(), ...over });
    const noOs = { face: true, os: false, pin: true };
    const cases = [
      [
        { settings: settings(), faceAdded: true, label: 'your login password' },
        [
          'Your laptop locks when you open the lid or wake it',
          'Unlock with your face — your PIN or your login password as backup',
        ],
      ],
      [
        { settings: settings({ methods: noOs }), faceAdded: true, label: 'your login password' },
        ['Your laptop locks when you open the lid or wake it', 'Unlock with your face — your PIN as backup'],
      ],
      [
        {
          settings: settings({ lockOnWake: false, methods: { face: false, os: true, pin: true } }),
          faceAdded: false,
          label: null,
        },
        ['Unlock with your PIN — add your face any time in Settings'],
      ],
      [
        {
          settings: settings({ lockOnWake: false, methods: { face: false, os: true, pin: true } }),
          faceAdded: false,
          label: 'your login password',
        },
        ['Unlock with your PIN or your login password — add your face any time in Settings'],
      ],
    ];
    for (const [args, want] of cases) assert.deepEqual(doneLines(args), want);
  });
});

describe('locking what was picked', () => {
  it('picks files and folders, each path once, and removes a chip', async () => {
    const h = await at('choose', {
      picks: [
        ['/home/u/a.jpg', '/home/u/b.txt'],
        ['/home/u/Docs/', '/home/u/A.JPG'],
      ],
    });
    await h.w.pickFiles();
    await h.w.pickFolder();
    assert.deepEqual(
      h.argsOf('shell:pick').map((o) => [o.title, o.folders, o.multiple]),
      [
        ['Choose files or photos to lock', false, true],
        ['Choose a folder to lock', true, true],
      ],
    );
    assert.deepEqual(h.s.picked, ['/home/u/a.jpg', '/home/u/b.txt', '/home/u/Docs/']);
    h.w.unpick('/home/u/b.txt');
    assert.deepEqual(h.s.picked, ['/home/u/a.jpg', '/home/u/Docs/']);
  });

  it('hands the picked paths to the vault after finishing, then follows its list and failures', async () => {
    let rows = [];
    const h = await at('choose', {
      picks: [['/home/u/a.jpg', '/home/u/b.txt']],
      answers: { vault_list: () => rows },
    });
    await h.w.pickFiles();
    const from = h.log.length;
    await h.w.finish();
    assert.deepEqual(h.log.slice(from), ['setup_finish', 'app_status', 'shell:autostart true', 'vault_add']);
    assert.deepEqual(h.argsOf('vault_add'), [{ paths: ['/home/u/a.jpg', '/home/u/b.txt'] }]);
    assert.equal(h.s.step, 'done');
    rows = [{ id: '1', name: 'a.jpg', path: '/home/u/a.jpg.krv', kind: 'file', status: 'locked' }];
    await h.fire('vault://changed', null);
    await h.fire('vault://error', '“b.txt” was not locked: it is open in another app');
    await h.fire('vault://error', 'Kelvaris could not save its vault list: disk full');
    assert.deepEqual(lockingLines(h.s.picked, h.s.vaultRows, h.s.vaultErrors), {
      lines: ['a.jpg is locked', 'b.txt could not be locked: it is open in another app'],
      notes: ['Kelvaris could not save its vault list: disk full'],
    });
    h.w.stop();
    assert.equal(h.listeners.size, 0, 'the events are let go');
  });

  it('hears each line of a refused request as a failure, and calls nothing without picks', async () => {
    const h = await at('choose', {
      picks: [['/dev/sda', '/etc']],
      answers: {
        vault_add: () => {
          throw '/dev/sda: this is a device\n/etc: this is a system folder';
        },
      },
    });
    await h.w.pickFiles();
    await h.w.finish();
    assert.equal(h.s.step, 'done');
    assert.deepEqual(lockingLines(h.s.picked, h.s.vaultRows, h.s.vaultErrors).lines, [
      'sda could not be locked: this is a device',
      'etc could not be locked: this is a system folder',
    ]);
    const none = await at('choose');
    await none.w.finish();
    assert.equal(none.count('vault_add'), 0);
    assert.equal(none.listeners.size, 0);
  });

  it('tells which picked path an error line is about', () => {
    const cases = [
      ['/home/u/a.txt: no such file', '/home/u/a.txt', 'no such file'],
      ['“a.txt” was not locked: in use', '/home/u/a.txt', 'in use'],
      ['“a.txt” was not added: unreadable header', '/home/u/a.txt', 'unreadable header'],
      ['“Docs” was not locked: a system folder', '/home/u/Docs/', 'a system folder'],
      ['/home/u/a.txt.bak: no such file', '/home/u/a.txt', null],
      ['“a.txt” in /home/u was left unlocked: a recovery kit', '/home/u/a.txt', null],
      ['/home/u/a.txt no colon', '/home/u/a.txt', null],
    ];
    for (const [line, path, want] of cases) assert.equal(reasonFor(line, path), want, line);
  });

  it('counts what is locked and still locking, and says why the rest failed', () => {
    const row = (path, status, more = {}) => ({ path, name: path.split('/').pop(), status, ...more });
    const picked = ['/p/one.jpg', '/p/Two', '/p/three', '/p/four', '/p/five.txt', '/p/six.txt'];
    const rows = [
      row('/p/one.jpg (2).krv', 'locked', { name: 'one.jpg', kind: 'file' }),
      row('/p/Two', 'open'),
      row('/p/three', 'working'),
      row('/p/four', 'missing'),
      row('/p/five.txt.krv', 'error', { name: 'five.txt', kind: 'file', error: 'it changed while locking' }),
      row('/p/six.txt', 'partial'),
    ];
    assert.deepEqual(lockingLines(picked, rows, []).lines, [
      '2 items are locked',
      'Locking three…',
      'four could not be locked: Kelvaris can’t find it any more.',
      'five.txt could not be locked: it changed while locking',
      'six.txt could not be locked: Some files inside are not locked yet.',
    ]);
    assert.deepEqual(lockingLines(['/p/a', '/p/b'], [], []).lines, ['Locking 2 items…']);
    assert.deepEqual(lockingLines(['/p/a'], [row('/p/a', 'locked')], []).lines, ['a is locked']);
  });
});

describe('finding the locked files after a restore', () => {
  it('searches the chosen folder and says what it found', async () => {
    const cases = [
      [
        4,
        'Found 4 locked items — they’re in the Vault. Search another folder if some are missing.',
        'Found 4 locked items',
      ],
      [
        1,
        'Found 1 locked item — it’s in the Vault. Search another folder if some are missing.',
        'Found 1 locked item',
      ],
      [
        0,
        'No locked files there. Choose the folder you copied them into (Vault › Find locked files works too).',
        'No locked files there',
      ],
    ];
    for (const [added, line, said] of cases) {
      const h = harness({
        picks: [['/media/usb/old']],
        answers: { vault_scan: () => ({ added, otherVault: 0 }) },
      });
      await h.w.start();
      h.s.restored = 'kit';
      h.w.go('done');
      await h.w.findLocked();
      assert.deepEqual(h.argsOf('shell:pick'), [
        { title: 'Choose a folder to search for locked files', folders: true, multiple: false },
      ]);
      assert.deepEqual(h.argsOf('vault_scan'), [{ dir: '/media/usb/old' }]);
      assert.equal(h.s.found, line);
      assert.deepEqual(h.toasts.at(-1), [added > 0 ? 'ok' : 'info', said]);
      assert.equal(h.s.finding, false);
    }
  });

  it('searches nothing when the dialog is cancelled, and shows a refusal', async () => {
    const h = harness({
      picks: [[], ['/x']],
      answers: { vault_scan: () => Promise.reject('the session is locked') },
    });
    await h.w.start();
    await h.w.findLocked();
    assert.equal(h.count('vault_scan'), 0);
    await h.w.findLocked();
    assert.deepEqual(h.toasts.at(-1), ['err', 'the session is locked']);
    assert.equal(h.s.found, null);
  });
});
