// The Vault page's list: vault_list read again whenever asked, one read at a time. A reload asked
// for while one runs makes exactly one more read after it, however often it was asked.
import { errorText } from '../../lib/bridge.js';
import { listFailure } from './vault-texts.js';

// deps: fetch() → Promise<rows> (vault_list), loaded(result) with result one of
//   { items }, { unreadable: true, text } or { unreadable: false, text } (any other failure).
// Returns { reload() → Promise (settles when the reads it joined are done), stop() }.
export function createListLoader({ fetch, loaded }) {
  let running = null;
  let again = false;
  let stopped = false;

  async function readOnce() {
    let result;
    try {
      const rows = await fetch();
      result = { items: Array.isArray(rows) ? rows.filter((r) => r && typeof r === 'object') : [] };
    } catch (err) {
      result = { error: true, ...listFailure(errorText(err)) };
    }
    if (!stopped) loaded(result);
  }

  async function drain() {
    try {
      do {
        again = false;
        await readOnce();
      } while (again && !stopped);
    } finally {
      running = null;
    }
  }

  function reload() {
    if (stopped) return Promise.resolve();
    if (running) {
      again = true;
      return running;
    }
    running = drain();
    return running;
  }

  return {
    reload,
    stop() {
      stopped = true;
    },
  };
}
