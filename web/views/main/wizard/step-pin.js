// The setup wizard's PIN step: a PIN set earlier need not be typed again.
import { errorText } from '../../../lib/bridge.js';
import { confirmProblem, pinProblem } from '../../../lib/pin-rules.js';

// (w) → the step's actions; wizard.js says what `w` holds.
export function createPinStep(w) {
  const { state, changed } = w;

  async function submitPin(pin, again) {
    if (state.pinBusy) return;
    if (state.pinSet && pin === '' && again === '') {
      w.next();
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
      await w.invoke('setup_set_pin', { pin });
    } catch (err) {
      state.pinBusy = false;
      state.pinError = errorText(err);
      changed();
      return;
    }
    state.pinBusy = false;
    state.pinSet = true;
    if (state.step === 'pin') w.next();
    else changed();
  }

  return { submitPin };
}
