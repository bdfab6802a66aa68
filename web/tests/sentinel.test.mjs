// The walk-away window without face capture: one "error" report, then silence.
import assert from 'node:assert/strict';
import { describe, it, mock } from 'node:test';
import { reportPresence } from '../views/sentinel/presence.js';

const tick = () => new Promise((resolve) => setImmediate(resolve));

describe('sentinel', () => {
  it('reports "error" once and nothing more', async () => {
    mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    try {
      const calls = [];
      reportPresence(async (name, args) => {
        calls.push([name, args]);
        return null;
      });
      mock.timers.tick(60000);
      await tick();
      assert.deepEqual(calls, [['presence', { state: 'error' }]]);
    } finally {
      mock.timers.reset();
    }
  });

  it('ignores a refused report', async () => {
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      reportPresence(() => Promise.reject('presence is only accepted from the sentinel'));
      await tick();
      await tick();
      assert.deepEqual(unhandled, []);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });
});
