// The low-level page transport. The shell injects this script, with the invoke key filled in, into
// the top frame of each of its own web views at document start; it is never served as a page file.
// The contract it implements is written down in web/BRIDGE.md.
(() => {
  'use strict';
  if (window !== window.top || window.__kelvarisBridge) return;

  // The shell replaces the quoted token below, quotes included, with the key as a JSON string.
  const KEY = "__KELVARIS_INVOKE_KEY__";

  // Taken once, now, so that nothing the page does later can redirect the key.
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.kelvaris : undefined;
  const post = channel ? channel.postMessage.bind(channel) : null;

  const asText = (err) =>
    typeof err === 'string' ? err : err && typeof err.message === 'string' ? err.message : String(err);

  function invoke(cmd, argsJson) {
    if (!post) return Promise.reject('the Kelvaris bridge is not connected');
    if (typeof cmd !== 'string' || cmd === '') return Promise.reject('a command needs a name');
    let args;
    try {
      args = argsJson === undefined ? {} : JSON.parse(argsJson);
    } catch {
      return Promise.reject(`invalid args for command ${cmd}: not JSON`);
    }
    if (args === null || typeof args !== 'object' || Array.isArray(args)) {
      return Promise.reject(`invalid args for command ${cmd}: not an object`);
    }
    let sent;
    try {
      sent = post(JSON.stringify({ key: KEY, cmd, args }));
    } catch (err) {
      return Promise.reject(asText(err));
    }
    return Promise.resolve(sent).then(
      (reply) => (typeof reply === 'string' ? reply : 'null'),
      (err) => {
        throw asText(err);
      },
    );
  }

  const listeners = new Set();

  function listen(fn) {
    if (typeof fn !== 'function') throw new TypeError('listen needs a function');
    const entry = (name, payloadJson) => fn(name, payloadJson);
    listeners.add(entry);
    return () => listeners.delete(entry);
  }

  // Called by the shell through script evaluation: both arguments are strings, so the payload is
  // only ever parsed as JSON by the page, never run as script.
  function emit(name, payloadJson) {
    if (typeof name !== 'string') return;
    const text = typeof payloadJson === 'string' ? payloadJson : 'null';
    for (const entry of [...listeners]) {
      try {
        entry(name, text);
      } catch (err) {
        // One faulty listener must not keep the event from the others; report it out of band.
        setTimeout(() => {
          throw err;
        });
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__kelvarisBridge', fixed(Object.freeze({ version: 1, invoke, listen })));
  Object.defineProperty(window, '__kelvarisEmit', fixed(emit));
})();
