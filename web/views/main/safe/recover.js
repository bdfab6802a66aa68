// The recovery: the kit file, the recovery code and a current authenticator code; the core
// answers with a new authenticator entry, and the set-up steps run again from there.
import { errorText } from '../../../lib/bridge.js';
import { clear, el } from '../../../lib/dom.js';
import { button, card, codeField, errorLine, field, onEnter, para } from './parts.js';
import { PAGE, RECOVER } from './texts.js';

// buildRecovery(host, { invoke, recovered(enrolment), back() }) → dispose
export function buildRecovery(host, deps) {
  const { invoke } = deps;
  let gone = false;
  let kitName = null;

  const pickedLine = el('p', { class: 'safe-line', attrs: { role: 'status', hidden: true } });
  const code = field(RECOVER.codeLabel, {
    placeholder: RECOVER.codePlaceholder,
    autocomplete: 'off',
    maxlength: 64,
  });
  const totp = codeField(RECOVER.totpLabel);
  const error = errorLine();

  const pick = button(RECOVER.pickKit, async () => {
    pick.disabled = true;
    error.set('');
    try {
      const name = await invoke('safe_recover_pick_kit');
      if (gone) return;
      if (typeof name === 'string') {
        kitName = name;
        pickedLine.textContent = RECOVER.picked(name);
        pickedLine.hidden = false;
      }
    } catch (err) {
      if (!gone) error.set(errorText(err));
    }
    if (!gone) pick.disabled = false;
  });

  const go = button(RECOVER.recover, recover, { primary: true });
  async function recover() {
    if (kitName === null) {
      error.set(RECOVER.pickFirst);
      return;
    }
    go.disabled = true;
    error.set('');
    let enrolment;
    try {
      enrolment = await invoke('safe_recover', {
        code: code.input.value.trim(),
        totpCode: totp.input.value.trim(),
      });
    } catch (err) {
      if (gone) return;
      go.disabled = false;
      error.set(errorText(err));
      return;
    }
    if (!gone) deps.recovered(enrolment);
  }
  onEnter([code.input, totp.input], recover);

  host.append(
    card(
      { title: RECOVER.title, className: 'safe-step safe-recover' },
      para(RECOVER.line),
      el('div', { class: 'safe-actions' }, pick),
      pickedLine,
      code.row,
      totp.row,
      error.node,
      el(
        'div',
        { class: 'safe-actions' },
        go,
        button(PAGE.cancel, () => deps.back()),
      ),
    ),
  );
  pick.focus();

  return () => {
    gone = true;
    clear(host);
  };
}
