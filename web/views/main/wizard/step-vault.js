// The setup wizard's files and folders to lock: the tiles "Photos & files" and "A folder" pick
// them (each path once), the chips remove them, and once setup is finished they are handed to the
// vault, whose list and failures the done step follows. After a restore the done step also
// searches a folder for the locked files copied over ("Find my locked files…").
import { errorText } from '../../../lib/bridge.js';
import { errorLines } from '../vault-batch.js';
import { pathKey } from '../vault-paths.js';
import { TEXTS, VAULT_TEXTS } from '../vault-texts.js';
import { foundTexts } from './texts.js';

// (w) → the actions; wizard.js says what `w` holds. The state's `picked` holds the paths,
// `vaultRows` the last listing (null before one), `vaultErrors` the lines heard, `finding` is
// true while a search runs and `found` the line of the last one (null before one).
export function createVaultStep(w) {
  const { state, invoke, changed } = w;
  const unsubscribers = [];
  let reading = false;
  let readAgain = false;

  async function pick(folders) {
    if (state.picking || state.finishing) return;
    state.picking = true;
    changed();
    let paths = [];
    try {
      paths = await w.pickPaths({
        title: folders ? TEXTS.pickFolderTitle : TEXTS.pickFilesTitle,
        folders,
        multiple: true,
      });
    } catch (err) {
      if (!w.stopped()) w.showError(err);
    }
    state.picking = false;
    const known = new Set(state.picked.map(pathKey));
    const added = [];
    for (const path of paths) {
      if (typeof path !== 'string' || path === '' || known.has(pathKey(path))) continue;
      known.add(pathKey(path));
      added.push(path);
    }
    // A new list, so that the chips know to draw again.
    if (added.length > 0) state.picked = [...state.picked, ...added];
    changed();
  }

  function unpick(path) {
    if (state.finishing) return;
    state.picked = state.picked.filter((p) => p !== path);
    changed();
  }

  // Reads the list again; asked while a read runs, it reads once more after it.
  async function readList() {
    if (reading) {
      readAgain = true;
      return;
    }
    reading = true;
    try {
      const rows = await invoke('vault_list');
      if (Array.isArray(rows)) state.vaultRows = rows;
    } catch {
      // the lines stay as they were until the next change
    }
    reading = false;
    if (w.stopped()) return;
    changed();
    if (readAgain) {
      readAgain = false;
      await readList();
    }
  }

  const heard = (text) => {
    if (w.stopped()) return;
    state.vaultErrors.push(...errorLines(text));
    changed();
  };

  // After setup_finish: follows the vault's events and hands it the picked paths.
  async function lockPicked() {
    if (state.picked.length === 0) return;
    state.vaultRows = [];
    unsubscribers.push(
      w.listen('vault://error', (text) => {
        if (typeof text === 'string') heard(text);
      }),
      w.listen('vault://changed', () => {
        if (!w.stopped()) readList();
      }),
    );
    try {
      await invoke('vault_add', { paths: [...state.picked] });
    } catch (err) {
      heard(errorText(err));
    }
  }

  // Find my locked files…: a folder from the dialog, searched by the vault.
  async function findLocked() {
    if (state.finding || state.picking) return;
    state.picking = true;
    changed();
    let paths = [];
    try {
      paths = await w.pickPaths({ title: VAULT_TEXTS.findTitle, folders: true, multiple: false });
    } catch (err) {
      if (!w.stopped()) w.showError(err);
    }
    state.picking = false;
    if (w.stopped() || paths.length === 0) {
      changed();
      return;
    }
    state.finding = true;
    changed();
    try {
      const answer = await invoke('vault_scan', { dir: paths[0] });
      if (w.stopped()) return;
      const said = foundTexts(answer?.added);
      state.found = said.line;
      w.toast(said.toast, { kind: said.kind });
    } catch (err) {
      if (!w.stopped()) w.showError(err);
    } finally {
      state.finding = false;
      changed();
    }
  }

  function stopVault() {
    for (const off of unsubscribers.splice(0)) off();
  }

  return {
    pickFiles: () => pick(false),
    pickFolder: () => pick(true),
    unpick,
    lockPicked,
    findLocked,
    stopVault,
  };
}
