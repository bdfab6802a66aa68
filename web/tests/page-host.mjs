// The real program's commands behind a page in the browser: kelvaris_page_host (tests/e2e/)
// runs the command table and Core on fakes and speaks JSON lines; this module starts it and gives
// a page the bridge the shell would inject (BRIDGE.md), forwarding every call through a Playwright
// binding to the host with the window label the test chose for that page, and handing the page
// the events the core sends to its window.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

// Starts the host; resolves once its state is in place. call(label, cmd, args) resolves to
// { ok } or { error } (args is an object, or the JSON text of one); onEvent(fn) gets every event
// line; close() ends the host's input and waits for it to exit.
export async function startPageHost(executable) {
  const child = spawn(executable, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  const listeners = new Set();
  let nextId = 1;
  let ready;
  let failed = null;
  const started = new Promise((resolve, reject) => {
    ready = { resolve, reject };
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const fail = (why) => {
    failed = why;
    ready.reject(new Error(why));
    for (const settle of waiting.values()) settle({ error: why });
    waiting.clear();
  };
  child.on('error', (err) => fail(`kelvaris_page_host could not start: ${err.message}`));
  exited.then(({ code, signal }) => fail(`kelvaris_page_host ended (${signal ?? code})`));

  createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (text) => {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      fail(`kelvaris_page_host wrote a line that is not JSON: ${text.slice(0, 200)}`);
      return;
    }
    if (line.ready) {
      ready.resolve(line);
    } else if (typeof line.event === 'string') {
      for (const fn of listeners) fn(line);
    } else if (waiting.has(line.id)) {
      const settle = waiting.get(line.id);
      waiting.delete(line.id);
      settle(Object.hasOwn(line, 'error') ? { error: line.error } : { ok: line.ok });
    }
  });
  const { dataDir } = await started;

  const call = (label, cmd, args = {}) => {
    if (failed) return Promise.resolve({ error: failed });
    const id = nextId;
    nextId += 1;
    const argsText = typeof args === 'string' ? args : JSON.stringify(args);
    return new Promise((settle) => {
      waiting.set(id, settle);
      child.stdin.write(
        `{"id":${id},"label":${JSON.stringify(label)},"cmd":${JSON.stringify(cmd)},"args":${argsText}}\n`,
      );
    });
  };
  // Everything but the page's calls: what only the test checks.
  const state = async () => {
    const answer = await call('test', 'host:state');
    if (Object.hasOwn(answer, 'error')) throw new Error(answer.error);
    return answer.ok;
  };

  return {
    dataDir,
    call,
    state,
    onEvent(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    async close() {
      child.stdin.end();
      return exited;
    },
  };
}

// The init script of a page on the host: the injected bridge's shape (BRIDGE.md section 2) over
// the binding `__kelvarisHost` that bridgeToHost adds, which answers { ok: JSON text } or
// { error: text }.
export function installHostBridge() {
  const listeners = new Set();
  const invoke = (cmd, argsJson = '{}') =>
    window
      .__kelvarisHost(cmd, argsJson)
      .then((answer) => (Object.hasOwn(answer, 'error') ? Promise.reject(answer.error) : answer.ok));
  const listen = (fn) => {
    listeners.add(fn);
    return () => listeners.delete(fn);
  };
  const emit = (name, payloadJson) => {
    for (const fn of [...listeners]) {
      try {
        fn(name, payloadJson);
      } catch {
        // one listener's fault stops no other
      }
    }
  };
  const fixed = { writable: false, configurable: false };
  Object.defineProperty(window, '__kelvarisBridge', {
    value: Object.freeze({ version: 1, invoke, listen }),
    ...fixed,
  });
  Object.defineProperty(window, '__kelvarisEmit', { value: emit, ...fixed });
}

// Connects `page`, whose init script is installHostBridge, to the host as the window `label`: its
// calls go to the host with that label and the events the core sends to that window (or to every
// window) reach its listeners. Call it from the harness's `before`, ahead of the page's first load. Each call made is recorded in
// `calls` as { cmd, args, answer, at } (at: ms on this process's clock when answered).
export async function bridgeToHost(page, host, label, calls = []) {
  await page.exposeBinding('__kelvarisHost', async (_source, cmd, argsJson) => {
    const answer = await host.call(label, String(cmd), String(argsJson));
    calls.push({ cmd, args: JSON.parse(argsJson), answer, at: performance.now() });
    return Object.hasOwn(answer, 'error') ? { error: answer.error } : { ok: JSON.stringify(answer.ok) };
  });
  const unsubscribe = host.onEvent(({ event, window: target, payload }) => {
    if (target !== null && target !== label) return;
    page
      .evaluate(([name, json]) => window.__kelvarisEmit?.(name, json), [event, JSON.stringify(payload)])
      .catch(() => {}); // a page that is closing drops the event, as a page not yet listening does
  });
  page.on('close', unsubscribe);
  return calls;
}
