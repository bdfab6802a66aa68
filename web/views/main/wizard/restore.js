// The setup wizard's restore panel: back into a vault that exists, with the PIN kept on this
// computer or with a recovery kit and its key. Either restore continues the setup at the face step.
import { errorText } from '../../../lib/bridge.js';

// (w) → the panel's actions; wizard.js says what `w` holds.
export function createRestorePanel(w) {
  const { state, invoke, changed } = w;

  function openRestore() {
    state.restoreForm = state.existingVault && state.status.pinRestore === true ? 'pin' : 'key';
    state.restoreError = null;
    w.go('restore');
  }

  function restoreBack() {
    if (state.existingVault || state.restoreBusy) return;
    w.go('welcome');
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
    if (w.stopped()) return;
    state.restoreBusy = false;
    w.toast(message, { kind: 'ok' });
    w.go('face');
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
      paths = await w.pickPaths({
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
      answer = await invoke('restore_vault', {
        kitPath: state.kitPath,
        recoveryKey: String(typed ?? '').trim(),
      });
    } catch (err) {
      state.restoreBusy = false;
      state.restoreError = { form: 'key', text: errorText(err) };
      changed();
      return;
    }
    state.recoveryKey = typeof answer?.recoveryKey === 'string' ? answer.recoveryKey : null;
    await afterRestore('kit', 'Restored — now set up your face and PIN on this laptop');
  }

  return { openRestore, restoreBack, switchRestoreForm, restoreWithPin, chooseKit, restoreWithKey };
}
