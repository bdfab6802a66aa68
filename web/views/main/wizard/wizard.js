// The setup wizard's logic: its steps, the restore panel, and the commands each of them calls.
// Everything it touches comes in as a dependency and every change is announced through
// `changed()`, so that its rules run in node and wizard-view.js only draws.
import { errorText } from '../../../lib/bridge.js';
import { confirmProblem, pinProblem } from '../../../lib/pin-rules.js';
import { osLabel, startSettings } from './texts.js';

export const STEPS = ['welcome', 'face', 'pin', 'recovery', 'choose', 'done'];
// The steps the progress bar shows, with their labels.
export const PROGRESS = [
  ['face', 'Face'],
  ['pin', 'PIN'],
  ['recovery', 'Backup'],
  ['choose', 'Protect'],
];
export const FACE_ADVANCE_MS = 1600;
export const EXISTING_VAULT = 'EXISTING_VAULT';

// deps:
//   invoke(name, args) → Promise; status: the app_status answer the wizard opened with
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
  };

  let stopped = false;
  let cancelAdvance = null;
  const changed = () => {
    if (!stopped) deps.changed?.();
  };
  const showError = (err) => toast(errorText(err), { kind: 'err' });

  function cancelFaceAdvance() {
    cancelAdvance?.();
    cancelAdvance = null;
  }

  function go(step) {
    cancelFaceAdvance();
    state.step = step;
    if (step === 'recovery') loadKey();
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
        else showError(err);
      }
    }
    if (stopped) return;
    if (state.existingVault) openRestore();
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

  function openRestore() {
    state.restoreForm = state.existingVault && state.status.pinRestore === true ? 'pin' : 'key';
    state.restoreError = null;
    go('restore');
  }

  function restoreBack() {
    if (state.existingVault || state.restoreBusy) return;
    go('welcome');
  }

  function switchRestoreForm(form) {
    if (state.restoreBusy) return;
    state.restoreForm = form === 'pin' && state.status.pinRestore === true ? 'pin' : 'key';
    state.restoreError = null;
    changed();
  }

  // After either restore: the session now holds the restored key; setup_begin continues it.
  async function afterRestore(how, message) {
    state.restored = how;
    try {
      await invoke('setup_begin');
    } catch {
      // a restored session goes on without it
    }
    if (stopped) return;
    state.restoreBusy = false;
    toast(message, { kind: 'ok' });
    go('face');
  }

  async function restoreWithPin(pin) {
    if (state.restoreBusy) return;
    state.restoreBusy = true;
    state.restoreError = null;
    changed();
    try {
      await invoke('restore_with_pin', { pin });
    } catch (err) {
      state.restoreBusy = false;
      state.restoreError = { form: 'pin', text: errorText(err) };
      changed();
      return;
    }
    // A new recovery key is made for a vault restored with the PIN.
    state.recoveryKey = null;
    await afterRestore('pin', 'Welcome back — now set up your face, a PIN and a new recovery key');
  }

  async function chooseKit() {
    if (state.restoreBusy) return;
    let paths;
    try {
      paths = await deps.pickPaths({
        title: 'Choose your Kelvaris recovery kit',
        filters: [{ name: 'Recovery kit', extensions: ['txt'] }],
        folders: false,
        multiple: false,
      });
    } catch (err) {
      state.restoreError = { form: 'key', text: errorText(err) };
      changed();
      return;
    }
    if (!Array.isArray(paths) || paths.length === 0) return; // cancelled: the earlier choice stays
    state.kitPath = paths[0];
    state.restoreError = null;
    changed();
  }

  async function restoreWithKey(typed) {
    if (state.restoreBusy) return;
    state.restoreBusy = true;
    state.restoreError = null;
    changed();
    let answer;
    try {
      answer = await invoke('restore_vault', { kitPath: state.kitPath, recoveryKey: String(typed ?? '').trim() });
    } catch (err) {
      state.restoreBusy = false;
      state.restoreError = { form: 'key', text: errorText(err) };
      changed();
      return;
    }
    state.recoveryKey = typeof answer?.recoveryKey === 'string' ? answer.recoveryKey : null;
    await afterRestore('kit', 'Restored — now set up your face and PIN on this laptop');
  }

  // The face step. The panel saves through this; a step that completed moves on after a moment,
  // unless the user went elsewhere first.
  async function saveFace(descriptors) {
    await invoke('setup_enrol_face', { descriptors });
    if (stopped) return;
    state.faceAdded = true;
    state.faceSkipped = false;
    state.faceAngles = descriptors.length;
    state.settings.methods.face = true;
    changed();
    cancelFaceAdvance();
    cancelAdvance = setTimer(() => {
      cancelAdvance = null;
      if (state.step === 'face') next();
    }, FACE_ADVANCE_MS);
  }

  function skipFace() {
    if (state.faceAdded) return;
    state.faceSkipped = true;
    state.settings.methods.face = false;
    next();
  }

  function continueFace() {
    if (state.faceAdded) next();
  }

  // The PIN step: a PIN set earlier need not be typed again.
  async function submitPin(pin, again) {
    if (state.pinBusy) return;
    if (state.pinSet && pin === '' && again === '') {
      next();
      return;
    }
    const problem = pinProblem(pin) ?? confirmProblem(pin, again);
    if (problem) {
      state.pinError = problem;
      changed();
      return;
    }
    state.pinBusy = true;
    state.pinError = null;
    changed();
    try {
      await invoke('setup_set_pin', { pin });
    } catch (err) {
      state.pinBusy = false;
      state.pinError = errorText(err);
      changed();
      return;
    }
    state.pinBusy = false;
    state.pinSet = true;
    if (state.step === 'pin') next();
    else changed();
  }

  // The recovery key: the one a kit restored, else the session's own, asked for once.
  async function loadKey() {
    if (state.recoveryKey !== null || state.keyLoading) return;
    state.keyLoading = true;
    state.keyError = null;
    try {
      const key = await invoke('setup_recovery_key');
      state.recoveryKey = typeof key === 'string' ? key : null;
      if (state.recoveryKey === null) state.keyError = 'Something went wrong';
    } catch (err) {
      state.keyError = errorText(err);
    }
    state.keyLoading = false;
    changed();
  }

  async function saveFile() {
    if (state.savingFile || state.recoveryKey === null) return;
    state.savingFile = true;
    changed();
    try {
      const saved = await invoke('setup_save_recovery');
      if (saved === true) {
        state.fileSaved = true;
        state.keySaved = true;
        toast('Recovery file saved', { kind: 'ok' });
      }
    } catch (err) {
      showError(err);
    }
    state.savingFile = false;
    changed();
  }

  async function copyKey() {
    if (state.recoveryKey === null) return;
    try {
      await deps.copyText(state.recoveryKey);
    } catch (err) {
      showError(err);
      return;
    }
    state.copied = true;
    state.keySaved = true;
    toast('Copied — paste it into a note or password manager that isn’t only on this laptop', { kind: 'ok' });
    changed();
  }

  function tickSaved(on) {
    state.keySaved = Boolean(on);
    changed();
  }

  function continueRecovery() {
    if (state.keySaved && state.recoveryKey !== null) next();
  }

  const SWITCHES = new Set(['lockOnWake', 'lockAtLogin', 'startAtLogin']);
  function setSwitch(key, on) {
    if (!SWITCHES.has(key) || state.finishing) return;
    state.settings[key] = Boolean(on);
    changed();
  }

  async function finish() {
    if (state.finishing) return;
    state.finishing = true;
    changed();
    try {
      await invoke('setup_finish', { settings: state.settings });
    } catch (err) {
      state.finishing = false;
      showError(err);
      changed();
      return;
    }
    try {
      const status = await invoke('app_status');
      if (status && typeof status === 'object') state.status = status;
    } catch {
      // setup is done; the status is read again when the window re-renders
    }
    try {
      await deps.setStartAtLogin(state.settings.startAtLogin);
    } catch {
      // the setting is saved; the desktop entry follows when the settings page is next used
    }
    state.finishing = false;
    go('done');
  }

  function openKelvaris() {
    deps.finished?.();
  }

  function stop() {
    stopped = true;
    cancelFaceAdvance();
  }

  return {
    state,
    start,
    stop,
    next,
    back,
    canGoBack,
    go,
    openRestore,
    restoreBack,
    switchRestoreForm,
    restoreWithPin,
    chooseKit,
    restoreWithKey,
    saveFace,
    skipFace,
    continueFace,
    submitPin,
    loadKey,
    saveFile,
    copyKey,
    tickSaved,
    continueRecovery,
    setSwitch,
    finish,
    openKelvaris,
  };
}
