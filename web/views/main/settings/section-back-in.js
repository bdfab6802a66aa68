// The settings page's "Getting back in" section: the PIN, the recovery key's status and the
// restore from a recovery kit. It has no setting of the record, so it is not in the section bar.
import { errorText } from '../../../lib/bridge.js';
import { errorLine, setError } from '../../../lib/dialog.js';
import { pickPaths } from '../../../lib/dialogs.js';
import { el } from '../../../lib/dom.js';
import { toast } from '../../../lib/toasts.js';
import { actionRow, infoRow } from './controls.js';
import { openPinDialog } from './pin-dialog.js';
import { recoveryLine } from './rules.js';

const formatDate = (ms) => new Date(ms).toLocaleDateString(undefined, { dateStyle: 'medium' });

// (page) → { node, loadRecoveryStatus() }; page.js says what `page` holds.
export function buildBackInSection({ invoke, gone }) {
  const pinRow = actionRow({
    title: 'PIN',
    button: 'Change PIN',
    help: '6 to 12 digits, not easy to guess. For when the camera can’t see you. Kelvaris keeps it only in scrambled form, never as typed.',
    onClick: () => openPinDialog({ invoke }),
  });
  const recovery = infoRow({ title: 'Recovery key', line: '' });
  const recoveryText = recovery.line;

  async function loadRecoveryStatus() {
    let answer = null;
    try {
      answer = await invoke('recovery_status');
    } catch {
      answer = null;
    }
    if (!gone()) recoveryText.textContent = recoveryLine(answer, formatDate);
  }

  let kitPath = null;
  const kitName = el('span', { class: 'set-help set-kit', text: 'No kit chosen' });
  const chooseKit = el('button', { class: 'btn', text: 'Choose kit…', attrs: { type: 'button' } });
  const keyField = el('input', {
    class: 'set-key',
    attrs: {
      id: 'set-restore-key',
      type: 'text',
      autocomplete: 'off',
      spellcheck: 'false',
      placeholder: 'XXXX-XXXX-XXXX-XXXX-XXXX-XXXX',
    },
  });
  const restore = el('button', { class: 'btn btn-primary', text: 'Restore', attrs: { type: 'button' } });
  const restoreError = errorLine();
  chooseKit.addEventListener('click', async () => {
    let paths;
    try {
      paths = await pickPaths({
        title: 'Choose your recovery kit',
        filters: [{ name: 'Recovery kit', extensions: ['txt'] }],
      });
    } catch (err) {
      setError(restoreError, errorText(err));
      return;
    }
    if (gone() || paths.length === 0) return;
    kitPath = paths[0];
    kitName.textContent = kitPath.split('/').pop();
    setError(restoreError, null);
  });
  async function restoreKit() {
    setError(restoreError, null);
    restore.disabled = true;
    try {
      await invoke('restore_vault', { kitPath, recoveryKey: keyField.value.trim() });
    } catch (err) {
      if (!gone()) setError(restoreError, errorText(err));
      return;
    } finally {
      restore.disabled = false;
    }
    keyField.value = '';
    toast('Recovery kit checked — this vault’s key is in place', { kind: 'ok' });
  }
  restore.addEventListener('click', restoreKit);
  keyField.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    restoreKit();
  });
  const restoreNode = el(
    'div',
    { class: 'set-row set-row-block' },
    el('span', { class: 'set-label', text: 'Restore from a recovery kit' }),
    el('p', {
      class: 'set-help',
      text: 'Puts this vault’s key back from the kit file you saved, for example after the system keychain was reset.',
    }),
    el('div', { class: 'set-kit-row' }, chooseKit, kitName),
    el(
      'div',
      { class: 'field' },
      el('label', {
        text: 'Recovery key (empty = use the one in the file)',
        attrs: { for: 'set-restore-key' },
      }),
      keyField,
    ),
    restoreError,
    el('div', { class: 'set-kit-row' }, restore),
  );

  const node = el(
    'section',
    { class: 'set-section', attrs: { id: 'settings-back', 'aria-labelledby': 'settings-back-title' } },
    el('h2', { class: 'set-heading', text: 'Getting back in', attrs: { id: 'settings-back-title' } }),
    el('div', { class: 'set-card' }, pinRow.node, recovery.node, restoreNode),
  );
  return { node, loadRecoveryStatus };
}
