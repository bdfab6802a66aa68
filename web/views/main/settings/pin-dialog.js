// "Change PIN": two fields that keep digits only, checked by the setup wizard's rules before the
// core checks them again.
import { errorText } from '../../../lib/bridge.js';
import { el } from '../../../lib/dom.js';
import { confirmProblem, onlyDigits, pinProblem } from '../../../lib/pin-rules.js';
import { toast } from '../../../lib/toasts.js';
import { errorLine, openModal, setError } from '../../../lib/dialog.js';

function pinField(id, label) {
  const input = el('input', {
    class: 'set-pin',
    attrs: { id, type: 'password', inputmode: 'numeric', autocomplete: 'off', spellcheck: 'false' },
  });
  input.addEventListener('input', () => {
    const digits = onlyDigits(input.value);
    if (digits !== input.value) input.value = digits;
  });
  return {
    input,
    node: el('div', { class: 'field' }, el('label', { text: label, attrs: { for: id } }), input),
  };
}

export function openPinDialog({ invoke }) {
  const modal = openModal({ title: 'Change PIN' });
  const pin = pinField('pin-new', 'New PIN');
  const again = pinField('pin-confirm', 'Confirm');
  const error = errorLine();
  const save = el('button', { class: 'btn btn-primary', text: 'Change PIN', attrs: { type: 'button' } });
  const cancel = el('button', { class: 'btn', text: 'Cancel', attrs: { type: 'button' } });

  async function submit() {
    const problem = pinProblem(pin.input.value) ?? confirmProblem(pin.input.value, again.input.value);
    setError(error, problem);
    if (problem) return;
    save.disabled = true;
    save.textContent = 'Saving…';
    try {
      await invoke('change_pin', { pin: pin.input.value });
    } catch (err) {
      setError(error, errorText(err));
      return;
    } finally {
      save.disabled = false;
      save.textContent = 'Change PIN';
    }
    toast('PIN changed', { kind: 'ok' });
    modal.close(true);
  }

  save.addEventListener('click', submit);
  cancel.addEventListener('click', () => modal.close(false));
  for (const field of [pin.input, again.input]) {
    field.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter') return;
      // Handled here: the key must not go on to the button that has the focus once this closes.
      ev.preventDefault();
      submit();
    });
  }
  modal.body.append(pin.node, again.node, error);
  modal.buttons.append(cancel, save);
  modal.closed.then(() => {
    pin.input.value = '';
    again.input.value = '';
  });
  pin.input.focus();
  return modal;
}
