import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import vm from 'node:vm';

const BOOT = readFileSync(new URL('../boot.js', import.meta.url), 'utf8');

// Just enough of a document for boot.js, with a timer the test fires by hand.
function runBoot() {
  const node = (tag) => ({
    tag,
    children: [],
    style: {},
    attrs: {},
    textContent: '',
    className: '',
    setAttribute(name, value) {
      this.attrs[name] = value;
    },
    appendChild(child) {
      this.children.push(child);
      return child;
    },
  });
  const app = node('div');
  const handlers = {};
  const timers = [];
  const window = {
    addEventListener: (type, fn) => (handlers[type] = fn),
  };
  const document = {
    getElementById: (id) => (id === 'app' ? app : null),
    createElement: node,
  };
  vm.runInNewContext(BOOT, { window, document, setTimeout: (fn, ms) => timers.push({ fn, ms }) });
  const texts = () => (app.children.length === 0 ? null : app.children[0].children.map((c) => c.textContent));
  return { app, handlers, timers, texts, node };
}

describe('boot', () => {
  it('says the interface did not load after 20 seconds of an empty page', () => {
    const b = runBoot();
    assert.equal(b.timers.length, 1);
    assert.equal(b.timers[0].ms, 20000);
    b.timers[0].fn();
    assert.deepEqual(b.texts(), ['Kelvaris could not start', 'the interface did not load (timeout)']);
    assert.equal(b.app.children[0].children[0].style.fontWeight, '700');
  });

  it('stays quiet when something was drawn meanwhile', () => {
    const b = runBoot();
    b.app.children.push(b.node('main'));
    b.timers[0].fn();
    b.handlers.error({ message: 'late failure' });
    assert.equal(b.app.children.length, 1);
    assert.equal(b.app.children[0].tag, 'main');
  });

  it('shows a script error with its message, once', () => {
    const b = runBoot();
    b.handlers.error({ message: 'SyntaxError: Unexpected token' });
    b.handlers.unhandledrejection({ reason: 'second' });
    b.timers[0].fn();
    assert.equal(b.app.children.length, 1);
    assert.deepEqual(b.texts(), ['Kelvaris could not start', 'SyntaxError: Unexpected token']);
  });

  const rejections = [
    ['an error object gives its message', new Error('module failed'), 'module failed'],
    ['a text as it is', 'locked', 'locked'],
    ['anything else as text', 42, '42'],
  ];
  for (const [name, reason, want] of rejections) {
    it(`shows an unhandled rejection: ${name}`, () => {
      const b = runBoot();
      b.handlers.unhandledrejection({ reason });
      assert.deepEqual(b.texts(), ['Kelvaris could not start', want]);
    });
  }
});
