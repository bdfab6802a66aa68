// The page's wrapper of the shell's dialogs, on a stand-in for the injected bridge.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

// The stand-in answers each call with the next prepared answer (a JSON text, or { reject }).
const sent = [];
const answers = [];
globalThis.__kelvarisBridge = {
  invoke(cmd, argsJson) {
    sent.push({ cmd, args: JSON.parse(argsJson) });
    const answer = answers.shift() ?? 'null';
    return typeof answer === 'string' ? Promise.resolve(answer) : Promise.reject(answer.reject);
  },
  listen: () => () => {},
};
const { pickPaths, setStartAtLogin } = await import('../lib/dialogs.js');

function exchange(answer) {
  sent.length = 0;
  answers.length = 0;
  answers.push(answer);
}

describe('pickPaths', () => {
  const kit = { name: 'Recovery kit', extensions: ['txt'] };
  const cases = [
    [
      'one file through a filter',
      { title: 'Choose recovery file', filters: [kit] },
      { title: 'Choose recovery file', filters: [kit], folders: false, multiple: false },
      '["/home/u/Kelvaris recovery kit.txt"]',
      ['/home/u/Kelvaris recovery kit.txt'],
    ],
    [
      'several folders, no filter',
      { title: 'Choose folders', folders: true, multiple: true },
      { title: 'Choose folders', filters: [], folders: true, multiple: true },
      '["/home/u/a","/home/u/b"]',
      ['/home/u/a', '/home/u/b'],
    ],
    [
      'a cancelled dialog gives no paths',
      { title: 'Choose', filters: [kit] },
      { title: 'Choose', filters: [kit], folders: false, multiple: false },
      '[]',
      [],
    ],
    [
      'only the known keys of a filter travel, and flags are booleans',
      { title: 'T', filters: [{ name: 'Apps', extensions: ['exe'], extra: 1 }], folders: 'yes', multiple: 1 },
      { title: 'T', filters: [{ name: 'Apps', extensions: ['exe'] }], folders: false, multiple: false },
      '["/x"]',
      ['/x'],
    ],
    [
      'a folder to start in travels only when given',
      { title: 'Choose an app to lock', startDir: '/usr/bin' },
      { title: 'Choose an app to lock', filters: [], folders: false, multiple: false, startDir: '/usr/bin' },
      '["/usr/bin/firefox"]',
      ['/usr/bin/firefox'],
    ],
    [
      'an empty folder to start in is none',
      { title: 'T', startDir: '' },
      { title: 'T', filters: [], folders: false, multiple: false },
      '[]',
      [],
    ],
    [
      'an answer that is not a list counts as none',
      { title: 'T' },
      { title: 'T', filters: [], folders: false, multiple: false },
      'null',
      [],
    ],
  ];
  for (const [name, request, args, answer, want] of cases) {
    it(name, async () => {
      exchange(answer);
      assert.deepEqual(await pickPaths(request), want);
      assert.deepEqual(sent, [{ cmd: 'shell:pick', args }]);
    });
  }

  it("rejects with the shell's text when the dialog fails", async () => {
    exchange({ reject: 'command shell:pick is not allowed from window cover-1' });
    await assert.rejects(
      pickPaths({ title: 'T' }),
      (err) => err === 'command shell:pick is not allowed from window cover-1',
    );
  });
});

describe('setStartAtLogin', () => {
  for (const [given, enable] of [
    [true, true],
    [false, false],
    [undefined, false],
  ]) {
    it(`sends enable ${enable} for ${given}`, async () => {
      exchange('null');
      assert.equal(await setStartAtLogin(given), undefined);
      assert.deepEqual(sent, [{ cmd: 'shell:autostart', args: { enable } }]);
    });
  }

  it("rejects with the shell's text when the switch fails", async () => {
    exchange({ reject: 'cannot write the login entry' });
    await assert.rejects(setStartAtLogin(true), (err) => err === 'cannot write the login entry');
  });
});
