// What the Apps page does, free of the browser: switching a rule, removing it (with Undo), adding
// the app of a path (with Undo), and loading the apps' icons. Every change saves the whole record
// through the shell's save, one change at a time, each built on the record the core answered last,
// so that two quick changes never undo each other. The toasts' Undo works after the page was left.
import { errorText } from '../../lib/bridge.js';
import {
  addedText,
  alreadyLockedText,
  isOn,
  lockedAlready,
  removedText,
  restored,
  rulesOf,
  TOGGLE_TOAST_MS,
  toggledText,
  usableIcon,
} from './apps-texts.js';
import { wayIn } from './texts.js';

export const NO_SETTINGS = 'the settings could not be read';

// deps:
//   invoke(name, args) → Promise; save(settings) → Promise (the shell's save)
//   shell() → { status, settings }: what the shell holds now
//   toast(text, { kind, duration, action })
//   changed(): the record changed or a change failed; draw again (a page that is gone ignores it)
//   added(id): a rule was added; mark its row
export function createAppsActions(deps) {
  const { invoke, toast } = deps;
  let chain = Promise.resolve();

  // Runs changes one after the other; a failure does not stop the next.
  function serial(work) {
    const run = chain.then(work);
    chain = run.catch(() => {});
    return run;
  }

  const showError = (err) => toast(errorText(err), { kind: 'err' });
  const way = () => {
    const { status, settings } = deps.shell();
    return wayIn(status, settings);
  };

  // Saves the record with these rules; false (the failure shown) when it did not go through.
  async function commit(rules) {
    const { settings } = deps.shell();
    try {
      if (settings === null || typeof settings !== 'object') throw NO_SETTINGS;
      await deps.save({ ...settings, apps: rules });
      return true;
    } catch (err) {
      showError(err);
      return false;
    } finally {
      deps.changed();
    }
  }

  const current = () => rulesOf(deps.shell().settings);

  function setEnabled(id, on) {
    return serial(async () => {
      const rules = current();
      const rule = rules.find((r) => r.id === id);
      if (!rule || isOn(rule) === on) {
        deps.changed();
        return;
      }
      if (await commit(rules.map((r) => (r === rule ? { ...r, enabled: on } : r))))
        toast(toggledText(rule, on, way()), { kind: on ? 'ok' : 'info', duration: TOGGLE_TOAST_MS });
    });
  }

  function restore(rule, index) {
    return serial(async () => {
      const rules = current();
      const next = restored(rules, rule, index);
      if (next === rules) deps.changed();
      else await commit(next);
    });
  }

  function remove(id) {
    return serial(async () => {
      const rules = current();
      const index = rules.findIndex((r) => r.id === id);
      if (index < 0) {
        deps.changed();
        return;
      }
      const rule = rules[index];
      if (await commit(rules.filter((r) => r !== rule)))
        toast(removedText(rule), { action: { label: 'Undo', run: () => restore(rule, index) } });
    });
  }

  function takeBack(id) {
    return serial(async () => {
      const rules = current();
      if (rules.some((r) => r.id === id)) await commit(rules.filter((r) => r.id !== id));
    });
  }

  // The app at `path`, as the core makes a rule of it; refused when a rule locks it already.
  function add(path) {
    return serial(async () => {
      let rule;
      try {
        rule = await invoke('app_rule_from_path', { path });
      } catch (err) {
        showError(err);
        return;
      }
      if (!rule || typeof rule !== 'object' || typeof rule.id !== 'string' || typeof rule.path !== 'string') {
        showError('the app could not be read');
        return;
      }
      const rules = current();
      const existing = lockedAlready(rules, rule);
      if (existing) {
        toast(alreadyLockedText(existing), { kind: 'err' });
        return;
      }
      if (await commit([...rules, rule])) {
        deps.added(rule.id);
        toast(addedText(rule, way()), {
          kind: 'ok',
          action: { label: 'Undo', run: () => takeBack(rule.id) },
        });
      }
    });
  }

  return { setEnabled, remove, add };
}

export const ICON_REQUESTS = 4;

// The apps' icons for one life of the page: each path is asked once, at most `limit` at a time;
// loaded(path, icon) hears of each usable icon. A failure or an unusable answer is no icon.
export function createIconLoader({ fetch, loaded, limit = ICON_REQUESTS }) {
  const icons = new Map(); // path → icon, for the paths that have one
  const asked = new Set();
  const queue = [];
  let running = 0;
  let stopped = false;

  function next() {
    while (!stopped && running < limit && queue.length > 0) {
      const path = queue.shift();
      running += 1;
      Promise.resolve()
        .then(() => fetch(path))
        .then(usableIcon, () => null)
        .then((icon) => {
          running -= 1;
          if (stopped) return;
          if (icon) {
            icons.set(path, icon);
            loaded(path, icon);
          }
          next();
        });
    }
  }

  return {
    get: (path) => icons.get(path) ?? null,
    want(path) {
      if (stopped || typeof path !== 'string' || path === '' || asked.has(path)) return;
      asked.add(path);
      queue.push(path);
      next();
    },
    stop() {
      stopped = true;
      queue.length = 0;
    },
  };
}
