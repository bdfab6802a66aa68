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
  // The page's own globals (JSON, Promise, Object, ...) belong to its context, as in a browser,
  // so that a page replacing them touches nothing of the test's.
  const context = vm.createContext({ window: win, setTimeout });
  vm.runInContext(withKey(key), context);
  return { win, posted, context };
}

// A hostile page, run after the injection: it replaces every global and prototype method the
// bridge could use with a spy that reports its receiver and arguments and then does the original
// work, so that the bridge keeps working while everything it hands these methods is seen.
const SPYING_PAGE = `
'use strict';
const wrap = (name, original) =>
  function (...args) {
    report(name, this, args);
    return new.target ? construct(original, args, new.target) : call(original, this, args);
  };
const spyOn = (owner, label) => {
  for (const name of Reflect.ownKeys(owner)) {
    const found = Object.getOwnPropertyDescriptor(owner, name);
    if (name === 'constructor' || name === 'prototype' || typeof found.value !== 'function') continue;
    if (!found.configurable && !found.writable) continue;
    Object.defineProperty(owner, name, { ...found, value: wrap(label + '.' + String(name), found.value) });
  }
};
for (const [owner, label] of [
  [JSON, 'JSON'], [Promise, 'Promise'], [Promise.prototype, 'Promise.prototype'],
  [Function.prototype, 'Function.prototype'], [Array, 'Array'], [Array.prototype, 'Array.prototype'],
  [String.prototype, 'String.prototype'], [Object, 'Object'], [Reflect, 'Reflect'],
  [Set.prototype, 'Set.prototype'], [Object.getPrototypeOf(new Set().values()), 'SetIterator'],
  [window.webkit.messageHandlers.kelvaris, 'handler'],
]) spyOn(owner, label);
for (const name of ['Promise', 'String', 'Set', 'TypeError', 'setTimeout']) {
  const original = globalThis[name];
  const spy = wrap(name, original);
  Object.setPrototypeOf(spy, original);
  spy.prototype = original.prototype;
  globalThis[name] = spy;
}
Object.defineProperty(Object.prototype, 'toJSON', {
  configurable: true,
  value: function () { report('toJSON', this, []); return this; },
});
for (const name of ['key', 'cmd', 'args']) {
  Object.defineProperty(Object.prototype, name, {
    configurable: true,
    set(value) {
      report('set ' + name, this, [value]);
    },
  });
}
`;

// Whether `value`, or anything reachable from it through own properties, holds `text`; read
// with the test's own functions, so the page's spies see nothing of the search.
function holds(value, text, seen = new Set()) {
  if (typeof value === 'string') return value.includes(text);
  if (value === null || (typeof value !== 'object' && typeof value !== 'function')) return false;
  if (seen.has(value)) return false;
  seen.add(value);
  if (typeof value === 'function' && Function.prototype.toString.call(value).includes(text)) return true;
  for (const name of Reflect.ownKeys(value)) {
    const found = Reflect.getOwnPropertyDescriptor(value, name);
    if (found && 'value' in found && holds(found.value, text, seen)) return true;
  }
  return holds(Reflect.getPrototypeOf(value), text, seen);
}

describe('injected transport', () => {
  it('posts one JSON text carrying the key, the command and the arguments', async () => {
    const { win, posted } = inject({ key: 'abc<>(){}[]', reply: () => Promise.resolve('{"ok":true}') });
    const answer = await win.__kelvarisBridge.invoke('verify_pin', '{"id":"ch-1","pin":"1234"}');
    assert.equal(answer, '{"ok":true}');
    assert.equal(posted.length, 1);
    assert.equal(typeof posted[0], 'string');
    assert.deepEqual(JSON.parse(posted[0]), {
      key: 'abc<>(){}[]',
      cmd: 'verify_pin',
      args: { id: 'ch-1', pin: '1234' },
    });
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

  it('keeps the key from a page that replaces the globals and methods the bridge uses', async () => {
    const key = 'k3y+Z85/secretsecret';
    const echo = (message) => Promise.resolve(`{"echo":${JSON.stringify(JSON.parse(message).cmd)}}`);
    const { win, posted, context } = inject({ key, reply: echo });
    const reports = [];
    context.report = (name, self, args) => reports.push({ name, self, args });
    context.call = Reflect.apply;
    context.construct = Reflect.construct;
    vm.runInContext(SPYING_PAGE, context);

    const bridge = win.__kelvarisBridge;
    assert.equal(await bridge.invoke('verify_pin', '{"id":"ch-1","pin":"1234"}'), '{"echo":"verify_pin"}');
    assert.equal(await bridge.invoke('app_status'), '{"echo":"app_status"}');
    await assert.rejects(bridge.invoke('app_status', '[1]'), (err) => typeof err === 'string');
    const got = [];
    const off = bridge.listen((name, payload) => got.push([name, payload]));
    win.__kelvarisEmit('main://shown', 'true');
    off();
    win.__kelvarisEmit('main://shown', 'false');

    // The bridge still works, and the spies were called, yet none was handed the key.
    assert.deepEqual(
      posted.map((text) => JSON.parse(text)),
      [
        { key, cmd: 'verify_pin', args: { id: 'ch-1', pin: '1234' } },
        { key, cmd: 'app_status', args: {} },
      ],
    );
    assert.deepEqual(got, [['main://shown', 'true']]);
    assert.ok(reports.length > 0, 'the page saw its spies called');
    const leaks = reports.filter(({ self, args }) => holds([self, args], key));
    assert.deepEqual(
      leaks.map(({ name }) => name),
      [],
    );
    // Nor can the page read it from the source of what it can reach.
    for (const reachable of [bridge.invoke, bridge.listen, off, win.__kelvarisEmit]) {
      assert.ok(!holds(reachable, key));
    }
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
        return cmd === 'app_status'
          ? Promise.resolve('{"mainShown":true}')
          : Promise.reject(new Error(`Command ${cmd} not found`));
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
