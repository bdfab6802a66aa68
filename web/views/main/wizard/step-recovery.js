// The setup wizard's recovery-key step: the key is shown, saved to a file or copied, and the
// step goes on only once the user says it is saved.
import { errorText } from '../../../lib/bridge.js';

// (w) → the step's actions; wizard.js says what `w` holds.
export function createRecoveryStep(w) {
  const { state, invoke, changed } = w;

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
        w.toast('Recovery file saved', { kind: 'ok' });
      }
    } catch (err) {
      w.showError(err);
    }
    state.savingFile = false;
    changed();
  }

  async function copyKey() {
    if (state.recoveryKey === null) return;
    try {
      await w.copyText(state.recoveryKey);
    } catch (err) {
      w.showError(err);
      return;
    }
    state.copied = true;
    state.keySaved = true;
    w.toast('Copied — paste it into a note or password manager that isn’t only on this laptop', {
      kind: 'ok',
    });
    changed();
  }

  function tickSaved(on) {
    state.keySaved = Boolean(on);
    changed();
  }

  function continueRecovery() {
    if (state.keySaved && state.recoveryKey !== null) w.next();
  }

  return { loadKey, saveFile, copyKey, tickSaved, continueRecovery };
}
