// The setup wizard's logic: its steps, the restore panel, and the commands each of them calls.
// Everything it touches comes in as a dependency and every change is announced through
// `changed()`, so that its rules run in node and view.js only draws. This module holds the state
// and the moves between steps; the restore panel and each step with commands of its own have a
// module (restore.js, step-*.js).
import { errorText } from '../../../lib/bridge.js';
import { createRestorePanel } from './restore.js';
import { createChooseStep } from './step-choose.js';
import { createFaceStep, FACE_ADVANCE_MS } from './step-face.js';
import { createPinStep } from './step-pin.js';
import { createRecoveryStep } from './step-recovery.js';
import { createVaultStep } from './step-vault.js';
import { osLabel, startSettings } from './texts.js';

export { FACE_ADVANCE_MS };
export const STEPS = ['welcome', 'face', 'pin', 'recovery', 'choose', 'done'];
// The steps the progress bar shows, with their labels.
export const PROGRESS = [
  ['face', 'Face'],
  ['pin', 'PIN'],
  ['recovery', 'Backup'],
  ['choose', 'Protect'],
];
export const EXISTING_VAULT = 'EXISTING_VAULT';

// deps:
//   invoke(name, args) → Promise; listen(name, fn) → unsubscribe (optional)
//   status: the app_status answer the wizard opened with
//   toast(text, { kind }); setTimer(fn, ms) → cancel
//   pickPaths({ title, filters, folders, multiple }) → Promise<string[]>
//   setStartAtLogin(enable) → Promise; copyText(text) → Promise
//   finished(): re-renders the main window; changed(): the state changed, draw it again
export function createWizard(deps) {
  const { invoke, toast, setTimer } = deps;

  const state = {
    step: 'welcome', // one of STEPS, or 'restore' for the restore panel
    status: deps.status ?? {},
    existingVault: deps.status?.existingVault === true,
    restoreForm: 'key', // 'pin' | 'key'
    restoreBusy: false,
    restoreError: null, // { form, text }
    kitPath: null,
    restored: null, // null | 'kit' | 'pin'
    faceAdded: false,
    faceAngles: 0,
    faceSkipped: false,
    pinSet: false,
    pinBusy: false,
    pinError: null,
    recoveryKey: null,
    keyLoading: false,
    keyError: null,
    fileSaved: false,
    copied: false,
    savingFile: false,
    keySaved: false, // the box "I’ve saved my recovery key"
    settings: startSettings(),
    finishing: false,
    picked: [], // paths to lock once setup is finished
    picking: false,
    vaultRows: null, // the vault's list while the done step follows the locking
    vaultErrors: [], // lines heard on "vault://error" since then
    finding: false, // "Find my locked files…" is searching
    found: null, // the line of its last search
  };

  let stopped = false;
  const changed = () => {
    if (!stopped) deps.changed?.();
  };

  // What the panel and the steps are given: the state, the services and the moves.
  const w = {
    state,
    invoke,
    toast,
    setTimer,
    pickPaths: (options) => deps.pickPaths(options),
    setStartAtLogin: (enable) => deps.setStartAtLogin(enable),
    listen: (name, fn) => (typeof deps.listen === 'function' ? deps.listen(name, fn) : () => {}),
    copyText: (text) => deps.copyText(text),
    changed,
    stopped: () => stopped,
    showError: (err) => toast(errorText(err), { kind: 'err' }),
    go,
    next,
  };
  const restore = createRestorePanel(w);
  const face = createFaceStep(w);
  const pin = createPinStep(w);
  const recovery = createRecoveryStep(w);
  const vault = createVaultStep(w);
  w.lockPicked = vault.lockPicked;
  const choose = createChooseStep(w);

  function go(step) {
    face.cancelAdvance();
    state.step = step;
    if (step === 'recovery') recovery.loadKey();
    changed();
  }

  function next() {
    const i = STEPS.indexOf(state.step);
    if (i >= 0 && i < STEPS.length - 1) go(STEPS[i + 1]);
  }

  // Back from the face step leads to the welcome step, except after a restore: the restored vault
  // is not given up by going back.
  function canGoBack() {
    const i = STEPS.indexOf(state.step);
    if (i <= 0 || state.step === 'done') return false;
    return !(state.step === 'face' && state.restored !== null);
  }

  function back() {
    if (!canGoBack()) return;
    go(STEPS[STEPS.indexOf(state.step) - 1]);
  }

  async function start() {
    if (!state.existingVault) {
      try {
        await invoke('setup_begin');
      } catch (err) {
        if (errorText(err).includes(EXISTING_VAULT)) state.existingVault = true;
        else w.showError(err);
      }
    }
    if (stopped) return;
    if (state.existingVault) restore.openRestore();
    else go('welcome');
    // The OS check may report itself available only a moment after start-up.
    if (!osLabel(state.status)) {
      try {
        const status = await invoke('app_status');
        if (status && typeof status === 'object' && !stopped) {
          state.status = status;
          changed();
        }
      } catch {
        // the line stays as it was
      }
    }
  }

  function openKelvaris() {
    deps.finished?.();
  }

  function stop() {
    stopped = true;
    face.cancelAdvance();
    vault.stopVault();
  }

  return {
    state,
    start,
    stop,
    next,
    back,
    canGoBack,
    go,
    ...restore,
    saveFace: face.saveFace,
    skipFace: face.skipFace,
    continueFace: face.continueFace,
    ...pin,
    ...recovery,
    ...choose,
    pickFiles: vault.pickFiles,
    pickFolder: vault.pickFolder,
    unpick: vault.unpick,
    findLocked: vault.findLocked,
    openKelvaris,
  };
}
