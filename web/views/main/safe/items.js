// The open Safe's files tab: the search, the items (150 at a time), renaming and deleting one,
// and what the Safe noted about moves that did not finish and files it found damaged.
import { confirmDialog, errorLine, openModal, setError } from '../../../lib/dialog.js';
import { clear, el } from '../../../lib/dom.js';
import { CONTENTS_TEXTS as T, interruptedText, itemLines, rowNames, showMoreText } from './contents-texts.js';
import { bindSearchBox, createListSearch, createPager, isLockedError } from './list-logic.js';

// The name field of a rename: asks until the core takes the name or the user gives up.
async function renameItem(item, ctx) {
  const modal = openModal({ title: T.renameTitle });
  const field = el('input', {
    class: 'safe-edit-input',
    attrs: { type: 'text', 'aria-label': T.renameField, spellcheck: 'false', autocomplete: 'off' },
  });
  field.value = item.name;
  const error = errorLine();
  const cancel = el('button', { class: 'btn', text: T.cancel, attrs: { type: 'button' } });
  const save = el('button', { class: 'btn btn-primary', text: T.rename, attrs: { type: 'button' } });
  modal.body.append(field, error);
  modal.buttons.append(cancel, save);
  cancel.addEventListener('click', () => modal.close(false));
  const submit = async () => {
    save.disabled = true;
    try {
      await ctx.invoke('safe_rename', { id: item.id, name: field.value });
      modal.close(true);
    } catch (err) {
      const text = ctx.errorText(err);
      if (isLockedError(text)) {
        modal.close(false);
        ctx.locked();
        return;
      }
      setError(error, text);
      save.disabled = false;
    }
  };
  save.addEventListener('click', submit);
  field.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      submit();
    }
  });
  field.focus();
  field.select();
  return modal.closed;
}

async function deleteItem(item, ctx) {
  const sure = await confirmDialog({
    title: `Delete “${item.name}”?`,
    text: T.deleteText,
    confirmLabel: T.delete,
    danger: true,
  });
  if (!sure || ctx.gone()) return;
  try {
    await ctx.invoke('safe_delete', { ids: [item.id] });
  } catch (err) {
    const text = ctx.errorText(err);
    if (isLockedError(text)) ctx.locked();
    else ctx.toast(text, { kind: 'err' });
  }
}

function itemRow(item, ctx) {
  const [line, ...extra] = itemLines(item);
  const name = String(item.name ?? '');
  const rename = el('button', {
    class: 'btn safe-row-action',
    text: T.rename,
    attrs: { type: 'button', 'aria-label': rowNames.rename(name) },
    on: { click: () => renameItem(item, ctx) },
  });
  const remove = el('button', {
    class: 'btn safe-row-action',
    text: T.delete,
    attrs: { type: 'button', 'aria-label': rowNames.delete(name) },
    on: { click: () => deleteItem(item, ctx) },
  });
  return el(
    'li',
    {
      class: `safe-row safe-row-${item.kind === 'folder' ? 'folder' : 'file'}`,
      attrs: { 'data-id': item.id },
    },
    el(
      'div',
      { class: 'safe-row-text' },
      el('span', { class: 'safe-row-name', text: name }),
      el('span', { class: 'safe-row-line', text: line }),
      ...extra.map((text) => el('span', { class: 'safe-row-extra', text })),
    ),
    el('div', { class: 'safe-row-actions' }, rename, remove),
  );
}

// (host, { invoke, toast, errorText, locked(), gone() }) → { node, reload(), focusSearch(), stop() }
export function buildFilesTab(ctx) {
  const pager = createPager();
  let items = [];
  let query = '';
  const search = el('input', {
    class: 'safe-search',
    attrs: { type: 'search', placeholder: T.searchFiles, 'aria-label': T.searchFiles, spellcheck: 'false' },
  });
  const notices = el('div', { class: 'safe-list-notices' });
  const list = el('ul', { class: 'safe-list', attrs: { 'aria-label': T.filesTab } });
  const empty = el('div', { class: 'safe-empty', attrs: { hidden: true } });
  const failure = el('p', { class: 'field-error', attrs: { role: 'alert', hidden: true } });
  const more = el('button', {
    class: 'btn safe-more',
    attrs: { type: 'button', hidden: true },
    on: {
      click: () => {
        pager.more();
        draw();
      },
    },
  });
  const node = el('div', { class: 'safe-tab safe-tab-files' }, search, notices, failure, list, empty, more);

  const loader = createListSearch({
    invoke: ctx.invoke,
    onList: (answer, asked) => {
      if (asked !== query) pager.reset();
      query = asked;
      items = Array.isArray(answer.items) ? answer.items : [];
      drawNotices(answer);
      setError(failure, '');
      draw();
    },
    onError: (text) => {
      if (isLockedError(text)) ctx.locked();
      else setError(failure, text);
    },
  });

  function drawNotices(answer) {
    clear(notices);
    const interrupted = Array.isArray(answer.interrupted) ? answer.interrupted : [];
    const damaged = Array.isArray(answer.damaged) ? answer.damaged.filter((t) => typeof t === 'string') : [];
    for (const record of interrupted)
      notices.append(
        el('p', { class: 'safe-notice', attrs: { role: 'note' }, text: interruptedText(record) }),
      );
    for (const text of damaged)
      notices.append(el('p', { class: 'safe-notice safe-notice-err', attrs: { role: 'note' }, text }));
  }

  function draw() {
    clear(list);
    const shown = pager.visible(items);
    for (const item of shown) list.append(itemRow(item, ctx));
    const remaining = pager.remaining(items);
    more.hidden = remaining === 0;
    if (remaining > 0) more.textContent = showMoreText(remaining);
    clear(empty);
    empty.hidden = items.length > 0;
    if (items.length === 0) {
      if (query.trim() !== '') {
        empty.append(
          el('p', { class: 'safe-empty-title', text: T.nothingMatches }),
          el('p', { class: 'safe-empty-line', text: T.tryAnother }),
        );
      } else {
        empty.append(el('p', { class: 'safe-empty-title', text: T.empty }));
      }
    }
  }

  bindSearchBox(search, loader);
  return {
    node,
    reload: () => loader.reload(),
    focusSearch: () => {
      search.focus();
      search.select();
    },
    stop: () => loader.stop(),
  };
}
