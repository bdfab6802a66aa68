// The page's side of the command/event bridge: commands by name with an argument object, events by
// name with a JSON payload. The transport underneath is the object the shell injects (BRIDGE.md);
// everything here is written against that object so that it can be tested with a stand-in.

export const FALLBACK_ERROR = 'Something went wrong';

// The text to show for a failed call: a text as it is, an error object's message, otherwise the
// fallback sentence.
export function errorText(err) {
  if (typeof err === 'string' && err !== '') return err;
  if (err && typeof err.message === 'string' && err.message !== '') return err.message;
  return FALLBACK_ERROR;
}

// True when a call failed only because the running program has no command of that name; the shell
// answers such calls with "Command {name} not found".
export function isCommandMissing(err, name) {
  return errorText(err) === `Command ${name} not found`;
}

const NOT_CONNECTED = 'the Kelvaris bridge is not connected';

export function createBridge(transport) {
  const connected =
    transport != null && typeof transport.invoke === 'function' && typeof transport.listen === 'function';

  // Subscriptions by event name; the transport is listened to once, on the first subscription.
  const byName = new Map();
  let attached = false;

  function dispatch(name, payloadJson) {
    const set = byName.get(name);
    if (!set || set.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      return; // a payload that is not JSON is not an event this page understands
    }
    for (const fn of [...set]) {
      try {
        fn(payload, name);
      } catch (err) {
        setTimeout(() => {
          throw err;
        });
      }
    }
  }

  async function invoke(name, args = {}) {
    if (!connected) throw NOT_CONNECTED;
    let argsJson;
    try {
      argsJson = JSON.stringify(args ?? {});
    } catch (err) {
      throw errorText(err);
    }
    let reply;
    try {
      reply = await transport.invoke(name, argsJson);
    } catch (err) {
      throw errorText(err);
    }
    if (typeof reply !== 'string') return null;
    try {
      return JSON.parse(reply);
    } catch {
      throw `the answer of ${name} is not JSON`;
    }
  }

  // Subscribes to one event from any window; the returned function unsubscribes. A subscription
  // that cannot be made is ignored and unsubscribing it does nothing.
  function listen(name, fn) {
    if (!connected || typeof fn !== 'function') return () => {};
    try {
      if (!attached) {
        transport.listen(dispatch);
        attached = true;
      }
    } catch {
      return () => {};
    }
    let set = byName.get(name);
    if (!set) byName.set(name, (set = new Set()));
    const entry = (payload, n) => fn(payload, n);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  // Sends an event to the window with the given label; the shell delivers only the events it
  // allows pages to send (BRIDGE.md).
  function emitTo(label, name, payload = null) {
    return invoke('shell:emit_to', { target: label, event: name, payload });
  }

  // The system's file dialog, as the main window's page may open it: { title, filters, folders,
  // multiple } and an optional absolute startDir (lib/dialogs.js gives the page its form); the
  // answer is the chosen paths, none when cancelled.
  function shellPick(request) {
    return invoke('shell:pick', request);
  }

  // Switches starting at login on or off; main window only.
  function shellAutostart(enable) {
    return invoke('shell:autostart', { enable });
  }

  return { connected, invoke, listen, emitTo, shellPick, shellAutostart };
}

const bridge = createBridge(globalThis.__kelvarisBridge);

export const invoke = bridge.invoke;
export const listen = bridge.listen;
export const emitTo = bridge.emitTo;
export const shellPick = bridge.shellPick;
export const shellAutostart = bridge.shellAutostart;
