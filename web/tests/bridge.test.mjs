import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { createBridge, errorText, FALLBACK_ERROR, isCommandMissing } from '../lib/bridge.js';

// A stand-in for the injected transport: answers from a table, records what was sent.
function fakeTransport(answers = {}) {
  const sent = [];
  let deliver = null;
  return {
    sent,
    emit: (name, payloadJson) => deliver && deliver(name, payloadJson),
    invoke(cmd, argsJson) {
      sent.push({ cmd, args: JSON.parse(argsJson) });
      const answer = answers[cmd];
      if (answer instanceof Error || (answer && answer.reject !== undefined)) {
        return Promise.reject(answer instanceof Error ? answer : answer.reject);
      }
      return Promise.resolve(answer === undefined ? 'null' : answer);
    },
    listen(fn) {
      deliver = fn;
      return () => {
        deliver = null;
      };
    },
  };
}

describe('errorText', () => {
  const cases = [
    ['a text as it is', 'locked', 'locked'],
    ['an error object gives its message', new Error('The PIN is too short.'), 'The PIN is too short.'],
    ['an object with a message', { message: 'no path given' }, 'no path given'],
    ['an empty text', '', FALLBACK_ERROR],
    ['an error without a message', new Error(''), FALLBACK_ERROR],
    ['null', null, FALLBACK_ERROR],
    ['a number', 42, FALLBACK_ERROR],
  ];
  for (const [name, input, want] of cases) it(name, () => assert.equal(errorText(input), want));
});

describe('isCommandMissing', () => {
  it('recognises the shell not-found rejection for that name only', () => {
    assert.equal(isCommandMissing('Command app_status not found', 'app_status'), true);
    assert.equal(isCommandMissing(new Error('Command app_status not found'), 'app_status'), true);
    assert.equal(isCommandMissing('Command app_status not found', 'get_settings'), false);
    assert.equal(isCommandMissing('locked', 'app_status'), false);
  });
});

describe('invoke', () => {
  it('sends the name and the arguments as JSON and parses the answer', async () => {
    const t = fakeTransport({ app_status: '{"setupDone":true,"unlocked":false}' });
    const bridge = createBridge(t);
    assert.deepEqual(await bridge.invoke('app_status'), { setupDone: true, unlocked: false });
    assert.deepEqual(t.sent, [{ cmd: 'app_status', args: {} }]);
    await bridge.invoke('verify_pin', { id: 'ch-1', pin: '1234' });
    assert.deepEqual(t.sent[1], { cmd: 'verify_pin', args: { id: 'ch-1', pin: '1234' } });
  });

  it('answers null for a command that answers nothing', async () => {
    const bridge = createBridge(fakeTransport({ hide_main: 'null' }));
    assert.equal(await bridge.invoke('hide_main'), null);
  });

  it('rejects with one text whatever the transport rejects with', async () => {
    const bridge = createBridge(
      fakeTransport({
        a: { reject: 'locked' },
        b: new Error('Command b not found'),
        c: { reject: { code: 3 } },
      }),
    );
    await assert.rejects(bridge.invoke('a'), (err) => err === 'locked');
    await assert.rejects(bridge.invoke('b'), (err) => err === 'Command b not found');
    await assert.rejects(bridge.invoke('c'), (err) => err === FALLBACK_ERROR);
  });

  it('rejects an answer that is not JSON instead of guessing', async () => {
    const bridge = createBridge(fakeTransport({ app_status: '{oops' }));
    await assert.rejects(
      bridge.invoke('app_status'),
      (err) => typeof err === 'string' && err.includes('app_status'),
    );
  });

  it('rejects every call when no transport was injected', async () => {
    for (const transport of [undefined, null, {}, { invoke() {} }]) {
      const bridge = createBridge(transport);
      assert.equal(bridge.connected, false);
      await assert.rejects(bridge.invoke('app_status'), (err) => typeof err === 'string');
      assert.equal(typeof bridge.listen('main://shown', () => {}), 'function');
    }
  });
});

describe('listen', () => {
  it('delivers parsed payloads by exact event name until unsubscribed', () => {
    const t = fakeTransport();
    const bridge = createBridge(t);
    const got = [];
    const off = bridge.listen('session://changed', (payload) => got.push(payload));
    bridge.listen('main://shown', (payload) => got.push(['shown', payload]));
    t.emit('session://changed', 'true');
    t.emit('main://shown', 'false');
    t.emit('Session://changed', 'true');
    t.emit('cover://unlocked', '{"challenge":"ch-1","closeBy":5}');
    off();
    t.emit('session://changed', 'false');
    assert.deepEqual(got, [true, ['shown', false]]);
  });

  it('passes object payloads and drops payloads that are not JSON', () => {
    const t = fakeTransport();
    const bridge = createBridge(t);
    const got = [];
    bridge.listen('cover://unlocked', (p) => got.push(p));
    t.emit('cover://unlocked', 'not json');
    t.emit('cover://unlocked', '{"challenge":"ch-1","closeBy":5}');
    assert.deepEqual(got, [{ challenge: 'ch-1', closeBy: 5 }]);
  });

  it('ignores a subscription the transport refuses', () => {
    const bridge = createBridge({
      invoke: () => Promise.resolve('null'),
      listen() {
        throw new Error('no events here');
      },
    });
    const off = bridge.listen('page://ping', () => {});
    assert.doesNotThrow(off);
  });
});

describe('emitTo', () => {
  it('asks the shell to deliver the event to one window', async () => {
    const t = fakeTransport();
    await createBridge(t).emitTo('main', 'ui://navigate', 'settings');
    assert.deepEqual(t.sent, [
      { cmd: 'shell:emit_to', args: { target: 'main', event: 'ui://navigate', payload: 'settings' } },
    ]);
  });
});
