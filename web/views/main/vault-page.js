// The Vault page's logic: the list and its reloads, locking new items in batches (from the file
// dialogs, drops on the window or home), the row actions (open, unlock for good, forget a missing
// item, lock what a partial item left plain), locking opened items again, Find locked files, the
// kept and restored notices' buttons and the summaries of "vault://synced". Drawing is view
// code's: every change calls `changed()`.
import { errorText } from '../../lib/bridge.js';
import { createBatch } from './vault-batch.js';
import { createListLoader } from './vault-loader.js';
import { splitNewPaths } from './vault-paths.js';
import {
  batchSummary,
  OPENING_MS,
  openingText,
  plainPath,
  relockCountedNothing,
  scanText,
  syncedSummary,
  TEXTS,
  undoneText,
  unlockConfirmTexts,
  unlockedText,
  VAULT_TEXTS,
} from './vault-texts.js';

// The search text stays while the page is loaded, across visits to the Vault.
const remembered = { search: '' };

// deps:
//   invoke(name, args) → Promise, listen(name, fn) → unsubscribe
//   toast(text, { kind, duration }); pickPaths({ title, folders, multiple }) → Promise<paths>
//   changed(): draw again; timers: { setTimeout, clearTimeout } for the batch (optional)
//   confirm({ title, text, confirmLabel, danger }) → Promise<boolean>
//   refreshStatus() → Promise: reads app_status again and draws its notices (the kept copies,
//     the restored list, the list's error)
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
    scanning: false, // Find locked files is searching
    relocking: false, // Lock opened is running
    unlocking: new Set(), // ids whose Unlock for good is asked or running
  };
  let stopped = false;
  const unsubscribers = [];
  const changed = () => {
    if (!stopped) deps.changed?.();
  };
  const showError = (err) => toast(errorText(err), { kind: 'err' });
  const refreshStatus = async () => {
    try {
      await deps.refreshStatus?.();
    } catch {
      // the notices stay as they were
    }
  };
  const confirm = (opts) => (deps.confirm ? deps.confirm(opts) : Promise.resolve(false));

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
    const locked = result.items.filter((i) => i.status === 'locked' || i.status === 'open');
    const opts = { kind: summary.kind, duration: summary.duration };
    if (locked.length > 0) opts.action = { label: VAULT_TEXTS.undo, run: () => undoBatch(locked) };
    toast(summary.text, opts);
    changed();
  }

  // Unlocks what a batch has just locked. It runs to its end even when the page is left: the user
  // asked for it, and the toast says how it went.
  async function undoBatch(items) {
    const names = [];
    const failures = [];
    let kept = false;
    for (const item of items) {
      try {
        const answer = await invoke('vault_unlock', { id: item.id });
        if (Number(answer?.kept) > 0) kept = true;
        if (answer?.ok === true) names.push(item.name || item.path || '');
        else failures.push(unlockedText(item, answer).text);
      } catch (err) {
        failures.push(errorText(err));
      }
    }
    const done = undoneText(names, failures);
    toast(done.text, { kind: done.kind });
    if (kept) await refreshStatus();
    if (!stopped) await loader.reload();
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

  // "Open": the core answers at once and opens the copy when it is ready.
  async function open(item) {
    try {
      await invoke('vault_open', { id: item.id });
      toast(openingText(item.name || item.path || ''), { duration: OPENING_MS });
    } catch (err) {
      if (!stopped) showError(err);
    }
    if (!stopped) await loader.reload();
  }

  // Unlock for good, after the user confirmed it; a success offers to lock the path again.
  async function unlock(item) {
    if (state.unlocking.has(item.id)) return;
    const texts = unlockConfirmTexts(item);
    const sure = await confirm({ ...texts, confirmLabel: VAULT_TEXTS.unlockConfirm, danger: true });
    if (!sure || stopped || state.unlocking.has(item.id)) return;
    state.unlocking.add(item.id);
    changed();
    try {
      const answer = await invoke('vault_unlock', { id: item.id });
      const said = unlockedText(item, answer);
      const opts = { kind: said.kind };
      if (said.ok) opts.action = { label: VAULT_TEXTS.lockAgain, run: () => lockAgain(plainPath(item)) };
      toast(said.text, opts);
      if (Number(answer?.kept) > 0) await refreshStatus();
    } catch (err) {
      if (!stopped) showError(err);
    } finally {
      state.unlocking.delete(item.id);
      if (!stopped) {
        changed();
        await loader.reload();
      }
    }
  }

  // "Lock again" after an unlock: a batch on the page, or, once the page is left, the request
  // alone (its failures come as "vault://error", which the shell shows elsewhere).
  function lockAgain(path) {
    if (!stopped) return lockPaths([path]);
    return invoke('vault_add', { paths: [path] }).catch((err) => toast(errorText(err), { kind: 'err' }));
  }

  // "Lock opened": seals every opened item back. A report that counts something arrives with
  // "vault://synced"; one that counts nothing is said here.
  async function lockOpened() {
    if (state.relocking || stopped) return;
    state.relocking = true;
    changed();
    try {
      const report = await invoke('vault_relock_session');
      if (relockCountedNothing(report)) toast(VAULT_TEXTS.allLockedAgain, { kind: 'ok' });
    } catch (err) {
      if (!stopped) showError(err);
    } finally {
      state.relocking = false;
      if (!stopped) {
        changed();
        await loader.reload();
      }
    }
  }

  // Find locked files: a folder from the dialog, searched by the core; the list is read again.
  async function findLocked() {
    if (state.picking || state.scanning || stopped) return;
    state.picking = true;
    changed();
    let paths = [];
    try {
      paths = await deps.pickPaths({ title: VAULT_TEXTS.findTitle, folders: true, multiple: false });
    } catch (err) {
      if (!stopped) showError(err);
    } finally {
      state.picking = false;
      changed();
    }
    if (stopped || paths.length === 0) return;
    state.scanning = true;
    changed();
    try {
      const said = scanText(await invoke('vault_scan', { dir: paths[0] }));
      toast(said.text, { kind: said.kind });
      // A list rebuilt this way is readable again: the status's error goes.
      await refreshStatus();
    } catch (err) {
      if (!stopped) showError(err);
    } finally {
      state.scanning = false;
      if (!stopped) {
        changed();
        await loader.reload();
      }
    }
  }

  async function showKept() {
    try {
      await invoke('vault_kept_open');
    } catch (err) {
      if (!stopped) showError(err);
    }
  }

  async function wipeKept() {
    const sure = await confirm({
      title: VAULT_TEXTS.wipeTitle,
      text: VAULT_TEXTS.wipeText,
      confirmLabel: VAULT_TEXTS.wipeConfirm,
      danger: true,
    });
    if (!sure || stopped) return;
    try {
      await invoke('vault_kept_clear');
      toast(VAULT_TEXTS.wiped, { kind: 'ok' });
    } catch (err) {
      if (!stopped) showError(err);
    }
    await refreshStatus();
  }

  async function dismissRestored() {
    try {
      await invoke('vault_restored_dismiss');
    } catch (err) {
      if (!stopped) showError(err);
    }
    await refreshStatus();
  }

  async function start(section = null) {
    unsubscribers.push(
      listen('vault://synced', (payload) => {
        if (stopped) return;
        const said = syncedSummary(payload);
        toast(said.text, { kind: said.kind, duration: said.duration });
        if (said.kept) refreshStatus();
      }),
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
    open,
    unlock,
    lockOpened,
    findLocked,
    showKept,
    wipeKept,
    dismissRestored,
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
