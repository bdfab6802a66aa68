// The Vault page's logic: the list and its reloads, locking new items in batches (from the file
// dialogs, drops on the window or home), and the row actions of this build (forget a missing item,
// lock what a partial item left plain). Drawing is view code's: every change calls `changed()`.
import { errorText } from '../../lib/bridge.js';
import { createBatch } from './vault-batch.js';
import { createListLoader } from './vault-loader.js';
import { splitNewPaths } from './vault-paths.js';
import { batchSummary, TEXTS } from './vault-texts.js';

// The search text stays while the page is loaded, across visits to the Vault.
const remembered = { search: '' };

// deps:
//   invoke(name, args) → Promise, listen(name, fn) → unsubscribe
//   toast(text, { kind, duration }); pickPaths({ title, folders, multiple }) → Promise<paths>
//   changed(): draw again; timers: { setTimeout, clearTimeout } for the batch (optional)
export function createVaultPage(deps) {
  const { invoke, listen, toast } = deps;
  const state = {
    loaded: false,
    items: [],
    failure: null, // { unreadable, text } while the list could not be read
    batch: null,
    progress: new Map(), // id → the last "vault://progress" of an item being worked on
    filter: 'all',
    search: remembered.search,
    picking: false,
  };
  let stopped = false;
  const unsubscribers = [];
  const changed = () => {
    if (!stopped) deps.changed?.();
  };
  const showError = (err) => toast(errorText(err), { kind: 'err' });

  const loader = createListLoader({
    fetch: () => invoke('vault_list'),
    loaded(result) {
      state.loaded = true;
      if (result.error) {
        state.failure = { unreadable: result.unreadable, text: result.text };
      } else {
        state.failure = null;
        state.items = result.items;
        for (const id of [...state.progress.keys()]) {
          if (!state.items.some((i) => i.id === id && i.status === 'working')) state.progress.delete(id);
        }
        state.batch?.list(state.items);
      }
      changed();
    },
  });
  let firstLoad = null;

  function endBatch(result) {
    state.batch = null;
    const summary = batchSummary(result);
    toast(summary.text, { kind: summary.kind, duration: summary.duration });
    changed();
  }

  // Locks the paths not in the vault yet, as one batch; paths asked for while a batch runs join it.
  async function lockPaths(paths) {
    await firstLoad;
    if (stopped) return;
    if (state.failure?.unreadable) {
      toast(TEXTS.unreadableAdd, { kind: 'err' });
      return;
    }
    const given = Array.isArray(paths) ? paths.filter((p) => typeof p === 'string' && p !== '') : [];
    if (given.length === 0) return;
    const { fresh, already } = splitNewPaths(given, state.items);
    if (fresh.length === 0) {
      toast(given.length === 1 ? TEXTS.alreadyOne : TEXTS.alreadyMany);
      return;
    }
    const batch =
      state.batch && !state.batch.ended
        ? state.batch
        : createBatch({
            before: state.items.map((i) => i.id),
            expected: 0,
            ended: endBatch,
            timers: deps.timers,
          });
    batch.more(fresh.length, already);
    state.batch = batch;
    changed();
    try {
      await invoke('vault_add', { paths: fresh });
    } catch (err) {
      batch.fail(errorText(err));
    }
  }

  async function pick(folders) {
    if (state.picking || stopped) return;
    state.picking = true;
    changed();
    let paths = [];
    try {
      paths = await deps.pickPaths({
        title: folders ? TEXTS.pickFolderTitle : TEXTS.pickFilesTitle,
        folders,
        multiple: true,
      });
    } catch (err) {
      if (!stopped) showError(err);
    } finally {
      state.picking = false;
      changed();
    }
    if (!stopped && paths.length > 0) await lockPaths(paths);
  }

  async function rowCommand(call) {
    try {
      await call();
    } catch (err) {
      if (!stopped) showError(err);
    }
    if (!stopped) await loader.reload();
  }

  async function start(section = null) {
    unsubscribers.push(
      listen('vault://changed', () => {
        loader.reload();
      }),
      listen('vault://error', (text) => {
        if (stopped || typeof text !== 'string' || text === '') return;
        if (state.batch && !state.batch.ended) {
          state.batch.error(text);
          changed();
        } else toast(text, { kind: 'err' });
      }),
      listen('vault://progress', (p) => {
        if (stopped || !p || typeof p !== 'object' || typeof p.id !== 'string') return;
        state.progress.set(p.id, p);
        state.batch?.progress(p);
        changed();
      }),
      listen('shell://drop', (payload) => {
        if (!stopped) lockPaths(payload?.paths);
      }),
    );
    firstLoad = loader.reload();
    await firstLoad;
    if (stopped) return;
    if (section === 'pick') pick(false);
    else if (section && Array.isArray(section.paths)) lockPaths(section.paths);
  }

  function stop() {
    stopped = true;
    loader.stop();
    state.batch?.stop();
    for (const off of unsubscribers.splice(0)) off();
  }

  return {
    state,
    start,
    stop,
    reload: () => loader.reload(),
    lockPaths,
    pickFiles: () => pick(false),
    pickFolder: () => pick(true),
    forget: (id) => rowCommand(() => invoke('vault_forget', { id })),
    lockNew: (id) => rowCommand(() => invoke('vault_lock_new', { id })),
    setFilter(name) {
      state.filter = name;
      changed();
    },
    setSearch(text) {
      state.search = remembered.search = String(text ?? '');
      changed();
    },
  };
}
