// The low-level page transport. The shell injects this script, with the invoke key filled in, into
// the top frame of each of its own web views at document start; it is never served as a page file.
// The contract it implements is written down in web/BRIDGE.md.
(() => {
  'use strict';
  if (window !== window.top || window.__kelvarisBridge) return;

  // The shell replaces the quoted token below, quotes included, with the key as a JSON string
  // (so the formatter must leave its double quotes alone).
  // prettier-ignore
  const KEY = "__KELVARIS_INVOKE_KEY__";

  // Everything used below is taken now, before any script of the page runs, and called only
  // through these references: a page that later replaces a global, a prototype's method or the
  // message handler can neither read the key nor redirect a message. Nothing below spreads or
  // iterates an array, calls a method it looks up on a value later, or builds an object that
  // holds the key.
  const apply = Reflect.apply;
  const uncurry =
    (method) =>
    (self, ...args) =>
      apply(method, self, args);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const toText = String;
  const PromiseOf = Promise;
  const then = uncurry(Promise.prototype.then);
  const ListOf = Set;
  const addTo = uncurry(Set.prototype.add);
  const removeFrom = uncurry(Set.prototype.delete);
  const valuesOf = uncurry(Set.prototype.values);
  const next = uncurry(Object.getPrototypeOf(new Set().values()).next);
  const TypeErrorOf = TypeError;
  const later = setTimeout;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.kelvaris : undefined;
  const post = channel ? channel.postMessage.bind(channel) : null;
  // The message is written as text around the key's own JSON literal, never as an object with a
  // "key" property that a page's toJSON or setter could be handed.
  const keyJson = stringify(KEY);

  const asText = (err) =>
    typeof err === 'string' ? err : err && typeof err.message === 'string' ? err.message : toText(err);

  function invoke(cmd, argsJson) {
    return new PromiseOf((resolve, reject) => {
      if (!post) return reject('the Kelvaris bridge is not connected');
      if (typeof cmd !== 'string' || cmd === '') return reject('a command needs a name');
      let args;
      try {
        args = argsJson === undefined ? {} : parse(argsJson);
      } catch {
        return reject(`invalid args for command ${cmd}: not JSON`);
      }
      if (args === null || typeof args !== 'object' || isArray(args)) {
        return reject(`invalid args for command ${cmd}: not an object`);
      }
      const argsText = stringify(args);
      if (typeof argsText !== 'string') return reject(`invalid args for command ${cmd}: not an object`);
      const message = '{"key":' + keyJson + ',"cmd":' + stringify(cmd) + ',"args":' + argsText + '}';
      let sent;
      try {
        sent = post(message);
      } catch (err) {
        return reject(asText(err));
      }
      try {
        then(
          sent,
          (reply) => resolve(typeof reply === 'string' ? reply : 'null'),
          (err) => reject(asText(err)),
        );
      } catch (err) {
        reject(asText(err));
      }
    });
  }

  const listeners = new ListOf();

  function listen(fn) {
    if (typeof fn !== 'function') throw new TypeErrorOf('listen needs a function');
    const entry = (name, payloadJson) => fn(name, payloadJson);
    addTo(listeners, entry);
    return () => removeFrom(listeners, entry);
  }

  // Called by the shell through script evaluation: both arguments are strings, so the payload is
  // only ever parsed as JSON by the page, never run as script.
  function emit(name, payloadJson) {
    if (typeof name !== 'string') return;
    const text = typeof payloadJson === 'string' ? payloadJson : 'null';
    // The listeners as they are now: one that subscribes or leaves meanwhile does not change who
    // gets this event.
    const current = new ListOf();
    for (let it = valuesOf(listeners), step = next(it); !step.done; step = next(it)) {
      addTo(current, step.value);
    }
    for (let it = valuesOf(current), step = next(it); !step.done; step = next(it)) {
      const entry = step.value;
      try {
        entry(name, text);
      } catch (err) {
        // One faulty listener must not keep the event from the others; report it out of band.
        later(() => {
          throw err;
        });
      }
    }
  }

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  defineProperty(window, '__kelvarisBridge', fixed(freeze({ version: 1, invoke, listen })));
  defineProperty(window, '__kelvarisEmit', fixed(emit));
})();
