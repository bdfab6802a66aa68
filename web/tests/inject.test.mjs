import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import vm from 'node:vm';
import { createBridge } from '../lib/bridge.js';

const TEMPLATE = readFileSync(new URL('../inject/bridge.js', import.meta.url), 'utf8');
const TOKEN = '"__KELVARIS_INVOKE_KEY__"';

// Fills the key in as the shell does: the quoted token, quotes included, becomes a JSON string.
function withKey(key) {
  assert.equal(TEMPLATE.split(TOKEN).length, 2, 'the key token appears exactly once');
  return TEMPLATE.replace(TOKEN, JSON.stringify(key));
}

// Runs the injected script in a window of its own; `reply(message)` plays the shell's handler.
function inject({ key = 'k3y+Z85/abcdefghijkl', reply, top = true, handler = true } = {}) {
  const posted = [];
  const win = {};
  win.window = win;
  win.top = top ? win : {};
  if (handler) {
    win.webkit = {
      messageHandlers: {
        kelvaris: {
          postMessage(message) {
            posted.push(message);
            return reply ? reply(message) : Promise.resolve('null');
          },
        },
      },
    };
  }
  const context = vm.createContext({ window: win, setTimeout, Promise, JSON, Object, Set, String, TypeError });
  vm.runInContext(withKey(key), context);
  return { win, posted };
}

describe('injected transport', () => {
  it('posts one JSON text carrying the key, the command and the arguments', async () => {
    const { win, posted } = inject({ key: 'abc<>(){}[]', reply: () => Promise.resolve('{"ok":true}') });
    const answer = await win.__kelvarisBridge.invoke('verify_pin', '{"id":"ch-1","pin":"1234"}');
    assert.equal(answer, '{"ok":true}');
    assert.equal(posted.length, 1);
    assert.equal(typeof posted[0], 'string');
    assert.deepEqual(JSON.parse(posted[0]), { key: 'abc<>(){}[]', cmd: 'verify_pin', args: { id: 'ch-1', pin: '1234' } });
  });

  it('sends an empty argument object when none is given', async () => {
    const { win, posted } = inject();
    await win.__kelvarisBridge.invoke('app_status');
    assert.deepEqual(JSON.parse(posted[0]).args, {});
  });

  it('refuses arguments that are not a JSON object without posting', async () => {
    const { win, posted } = inject();
    for (const bad of ['[1,2]', '"text"', 'null', '{broken']) {
      await assert.rejects(win.__kelvarisBridge.invoke('app_status', bad), (err) => typeof err === 'string');
    }
    await assert.rejects(win.__kelvarisBridge.invoke('', '{}'), (err) => typeof err === 'string');
    assert.equal(posted.length, 0);
  });

  it('turns the shell rejection into plain text', async () => {
    const { win } = inject({ reply: () => Promise.reject(new Error('locked')) });
    await assert.rejects(win.__kelvarisBridge.invoke('notices_take', '{}'), (err) => err === 'locked');
  });

  it('rejects when the shell has no message handler', async () => {
    const { win } = inject({ handler: false });
    await assert.rejects(win.__kelvarisBridge.invoke('app_status', '{}'), (err) => typeof err === 'string');
  });

  it('defines nothing in a frame other than the top one', () => {
    const { win } = inject({ top: false });
    assert.equal(win.__kelvarisBridge, undefined);
    assert.equal(win.__kelvarisEmit, undefined);
  });

  it('cannot be replaced by the page', () => {
    const { win } = inject();
    const original = win.__kelvarisBridge;
    assert.throws(() => {
      'use strict';
      win.__kelvarisBridge = { invoke() {} };
    }, TypeError);
    assert.equal(win.__kelvarisBridge, original);
    assert.ok(Object.isFrozen(original));
  });

  it('hands events to listeners as name and JSON text until they unsubscribe', () => {
    const { win } = inject();
    const got = [];
    const off = win.__kelvarisBridge.listen((name, payload) => got.push([name, payload]));
    win.__kelvarisEmit('main://shown', 'true');
    win.__kelvarisEmit('app://notice');
    win.__kelvarisEmit(42, 'true');
    off();
    win.__kelvarisEmit('main://shown', 'false');
    assert.deepEqual(got, [
      ['main://shown', 'true'],
      ['app://notice', 'null'],
    ]);
  });

  it('carries a round trip between the page bridge and the shell', async () => {
    const { win } = inject({
      reply: (message) => {
        const { cmd } = JSON.parse(message);
        return cmd === 'app_status' ? Promise.resolve('{"mainShown":true}') : Promise.reject(new Error(`Command ${cmd} not found`));
      },
    });
    const bridge = createBridge(win.__kelvarisBridge);
    assert.deepEqual(await bridge.invoke('app_status'), { mainShown: true });
    await assert.rejects(bridge.invoke('nope'), (err) => err === 'Command nope not found');
    const pings = [];
    bridge.listen('page://ping', (n) => pings.push(n));
    win.__kelvarisEmit('page://ping', '7');
    assert.deepEqual(pings, [7]);
  });
});
