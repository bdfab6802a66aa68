// The login editor: "Add login" or "Edit login" in a dialog. The saved password and 2FA key never
// come to the page here: editing shows neither, an empty password field keeps the saved one and
// an empty 2FA field keeps the saved key ("-" removes it).
import { confirmDialog, errorLine, openModal, setError } from '../../../lib/dialog.js';
import { el } from '../../../lib/dom.js';
import { CONTENTS_TEXTS as T, loginInput, notesCounter, totpHelp } from './contents-texts.js';
import { isLockedError } from './list-logic.js';

let counter = 0;

// A labelled field: { node, input, help } (help: the line under it, hidden while empty).
function field(label, { multiline = false, type = 'text' } = {}) {
  counter += 1;
  const id = `safe-login-field-${counter}`;
  const helpId = `${id}-help`;
  const input = multiline
    ? el('textarea', { class: 'safe-edit-input safe-notes', attrs: { id, rows: '4', spellcheck: 'false' } })
    : el('input', {
        class: 'safe-edit-input',
        attrs: { id, type, spellcheck: 'false', autocomplete: type === 'password' ? 'new-password' : 'off' },
      });
  const help = el('p', { class: 'safe-edit-help', attrs: { id: helpId, hidden: true } });
  input.setAttribute('aria-describedby', helpId);
  const node = el(
    'div',
    { class: 'safe-edit' },
    el('label', { class: 'safe-edit-label', text: label, attrs: { for: id } }),
    input,
    help,
  );
  return { node, input, help };
}

const setHelp = (help, text) => {
  help.textContent = text ?? '';
  help.hidden = !text;
};

// (id or null, { invoke, toast, errorText, locked(), gone() }) → Promise (resolves when closed)
export async function openLoginEditor(id, ctx) {
  const editing = typeof id === 'string' && id !== '';
  let view = null;
  if (editing) {
    try {
      view = await ctx.invoke('safe_login_get', { id });
    } catch (err) {
      const text = ctx.errorText(err);
      if (isLockedError(text)) ctx.locked();
      else ctx.toast(text, { kind: 'err' });
      return;
    }
    if (ctx.gone()) return;
  }

  const modal = openModal({ title: editing ? T.editLogin : T.addLogin, wide: true, sticky: true });
  const title = field(T.fieldName);
  const url = field(T.fieldUrl, { type: 'url' });
  const username = field(T.fieldUser);
  const password = field(T.fieldPassword, { type: 'password' });
  const notes = field(T.fieldNotes, { multiline: true });
  const totp = field(T.fieldTotp);
  const unusable = el('div', { class: 'safe-totp-unusable', attrs: { hidden: true } });
  const generate = el('button', {
    class: 'btn safe-generate',
    text: T.makePassword,
    attrs: { type: 'button' },
  });
  const error = errorLine();

  if (view) {
    title.input.value = String(view.title ?? '');
    url.input.value = String(view.url ?? '');
    username.input.value = String(view.username ?? '');
    notes.input.value = String(view.notes ?? '');
    password.input.placeholder = T.keepPassword;
    setHelp(password.help, T.keepPassword);
    setHelp(totp.help, totpHelp(view));
    if (view.unusableTotp) {
      // A saved key that gives no codes is shown with the core's reason, so that it can be
      // replaced or removed.
      unusable.append(
        el('p', { class: 'safe-totp-value', text: String(view.unusableTotp.value ?? '') }),
        el('p', { class: 'safe-totp-why', text: String(view.unusableTotp.why ?? '') }),
      );
      unusable.hidden = false;
    }
  }
  const drawCounter = () => setHelp(notes.help, notesCounter(notes.input.value));
  notes.input.addEventListener('input', drawCounter);
  drawCounter();

  generate.addEventListener('click', async () => {
    generate.disabled = true;
    try {
      const made = await ctx.invoke('safe_generate_password', { length: 20, symbols: true });
      password.input.value = String(made ?? '');
    } catch (err) {
      setError(error, ctx.errorText(err));
    } finally {
      generate.disabled = false;
    }
  });

  const save = el('button', { class: 'btn btn-primary', text: T.save, attrs: { type: 'button' } });
  const cancel = el('button', { class: 'btn', text: T.cancel, attrs: { type: 'button' } });
  const remove = editing
    ? el('button', {
        class: 'btn btn-danger safe-delete-login',
        text: T.deleteLogin,
        attrs: { type: 'button' },
      })
    : null;

  const failed = (err) => {
    const text = ctx.errorText(err);
    if (isLockedError(text)) {
      modal.close(false);
      ctx.locked();
      return;
    }
    setError(error, text);
  };

  save.addEventListener('click', async () => {
    save.disabled = true;
    setError(error, '');
    const login = loginInput(
      {
        title: title.input.value,
        url: url.input.value,
        username: username.input.value,
        password: password.input.value,
        notes: notes.input.value,
        totpSecret: totp.input.value,
      },
      editing ? id : null,
    );
    try {
      await ctx.invoke('safe_login_save', { login });
      modal.close(true);
    } catch (err) {
      failed(err);
    } finally {
      save.disabled = false;
    }
  });
  cancel.addEventListener('click', () => modal.close(false));
  remove?.addEventListener('click', async () => {
    const sure = await confirmDialog({
      title: `Delete “${title.input.value.trim() || String(view?.title ?? '')}”?`,
      text: 'Its password, notes and 2FA key are removed from the Safe for good.',
      confirmLabel: T.deleteLogin,
      danger: true,
    });
    if (!sure) return;
    try {
      await ctx.invoke('safe_login_delete', { id });
      modal.close(true);
      ctx.toast(T.loginDeleted, { kind: 'ok' });
    } catch (err) {
      failed(err);
    }
  });

  modal.body.append(
    title.node,
    url.node,
    username.node,
    el('div', { class: 'safe-password-row' }, password.node, generate),
    notes.node,
    totp.node,
    unusable,
    error,
  );
  if (remove) modal.buttons.append(remove);
  modal.buttons.append(cancel, save);
  title.input.focus();
  await modal.closed;
}
