// The setup wizard's last choices (lock on wake, at login, start at login) and the finish that
// saves them with the setup and then hands the picked files and folders to the vault.
const SWITCHES = new Set(['lockOnWake', 'lockAtLogin', 'startAtLogin']);

// (w) → the step's actions; wizard.js says what `w` holds.
export function createChooseStep(w) {
  const { state, invoke, changed } = w;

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
      w.showError(err);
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
      await w.setStartAtLogin(state.settings.startAtLogin);
    } catch {
      // the setting is saved; the desktop entry follows when the settings page is next used
    }
    // A refusal does not stop the wizard: its lines show in the done step.
    await w.lockPicked();
    state.finishing = false;
    w.go('done');
  }

  return { setSwitch, finish };
}
