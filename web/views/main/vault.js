// The Vault page: the files, folders and photos locked in place, the two file dialogs and drops
// that lock new ones, Find locked files, the running batch with its bar, "Lock opened" while
// items are open, the list's filters and search, and the notices the vault left (the list's
// error, kept copies, a restored list). The logic is in vault-page.js; this file draws it.
import { confirmDialog } from '../../lib/dialog.js';
import { pickPaths } from '../../lib/dialogs.js';
import { clear, el } from '../../lib/dom.js';
import { toast } from '../../lib/toasts.js';
import { watchDrops } from './vault-drop.js';
import { visibleItems, TOOLS_FROM } from './vault-filter.js';
import { createVaultPage } from './vault-page.js';
import { vaultRow } from './vault-row.js';
import { FILTERS, keptNotice, lockOpenedLabel, TEXTS, VAULT_TEXTS } from './vault-texts.js';
import { shrinkToThumbnail } from './vault-crop.js';
import { createThumbnailCache, createThumbnailQueue } from './vault-thumbs.js';
import { formatTime } from './texts.js';

// (host, { invoke, listen, shell, section, vaultThumbnails }) → Promise<dispose>
//   section: "pick" opens the file dialog at once; { paths } locks those paths.
export async function buildVaultPage(host, ctx, clock = () => Date.now()) {
  let drawn = false;
  let drawQueued = false;
  const cache = ctx.vaultThumbnails ?? createThumbnailCache();

  const pickFiles = el('button', {
    class: 'btn btn-primary',
    text: 'Choose files…',
    attrs: { type: 'button' },
  });
  const pickFolder = el('button', { class: 'btn', text: 'Choose a folder…', attrs: { type: 'button' } });
  const findButton = () =>
    el('button', {
      class: 'btn',
      text: VAULT_TEXTS.findLocked,
      attrs: { type: 'button' },
      on: { click: () => page.findLocked() },
    });
  const find = findButton();
  const smallButton = (text, run) =>
    el('button', { class: 'btn vault-notice-action', text, attrs: { type: 'button' }, on: { click: run } });

  // The notices keep their elements between draws, so that a button keeps the focus.
  const errorNotice = el('p', {
    class: 'vault-notice vault-notice-err',
    attrs: { role: 'alert', hidden: true },
  });
  const keptText = el('p', { class: 'vault-notice-text' });
  const keptNoticeBox = el(
    'div',
    { class: 'vault-notice vault-notice-err vault-notice-kept', attrs: { role: 'alert', hidden: true } },
    keptText,
    el(
      'div',
      { class: 'vault-notice-actions' },
      smallButton(VAULT_TEXTS.show, () => page.showKept()),
      smallButton(VAULT_TEXTS.wipe, () => page.wipeKept()),
    ),
  );
  const restoredNotice = el(
    'div',
    { class: 'vault-notice vault-notice-restored', attrs: { role: 'note', hidden: true } },
    el('p', { class: 'vault-notice-text', text: TEXTS.restored }),
    el(
      'div',
      { class: 'vault-notice-actions' },
      smallButton(VAULT_TEXTS.findLocked, () => page.findLocked()),
      smallButton(VAULT_TEXTS.gotIt, () => page.dismissRestored()),
    ),
  );
  const notices = el('div', { class: 'vault-notices' }, errorNotice, keptNoticeBox, restoredNotice);
  const lockOpened = el('button', {
    class: 'btn btn-primary',
    attrs: { type: 'button', title: VAULT_TEXTS.lockOpenedLine },
    on: { click: () => page.lockOpened() },
  });
  const openedBox = el(
    'div',
    { class: 'vault-opened', attrs: { hidden: true } },
    el('p', { class: 'vault-opened-line', text: VAULT_TEXTS.lockOpenedLine }),
    lockOpened,
  );
  const unreadableFind = findButton();
  const batchText = el('p', { class: 'vault-batch-title' });
  const barFill = el('span', { class: 'vault-bar-fill' });
  const bar = el(
    'div',
    { class: 'vault-bar', attrs: { role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100' } },
    barFill,
  );
  const batchBox = el(
    'div',
    { class: 'vault-batch', attrs: { role: 'status', hidden: true } },
    batchText,
    bar,
    el('p', { class: 'vault-batch-line', text: TEXTS.batchLine }),
  );
  const search = el('input', {
    class: 'vault-search',
    attrs: {
      type: 'search',
      placeholder: 'Search by name',
      'aria-label': 'Search the vault',
      spellcheck: 'false',
    },
  });
  const filterButtons = FILTERS.map((f) =>
    el('button', {
      class: 'vault-filter',
      text: f.label,
      attrs: { type: 'button', 'data-filter': f.name },
      on: { click: () => page.setFilter(f.name) },
    }),
  );
  const tools = el(
    'div',
    { class: 'vault-tools', attrs: { hidden: true } },
    search,
    el('div', { class: 'vault-filters', attrs: { role: 'group', 'aria-label': 'Show' } }, ...filterButtons),
  );
  const body = el('div', { class: 'vault-body' });
  const dropMark = el(
    'div',
    { class: 'vault-drop', attrs: { hidden: true, 'aria-hidden': 'true' } },
    TEXTS.dropHere,
  );
  const node = el(
    'section',
    { class: 'page page-vault', attrs: { 'aria-labelledby': 'vault-title' } },
    el(
      'header',
      { class: 'page-head vault-head' },
      el(
        'div',
        {},
        el('h1', { class: 'page-title', text: 'Vault', attrs: { id: 'vault-title' } }),
        el('p', { class: 'page-lead', text: 'Files, folders and photos locked right where they are.' }),
      ),
      el('div', { class: 'vault-actions' }, pickFiles, pickFolder, find),
    ),
    notices,
    openedBox,
    batchBox,
    tools,
    body,
    dropMark,
  );

  const page = createVaultPage({
    invoke: ctx.invoke,
    listen: ctx.listen,
    toast,
    pickPaths,
    confirm: confirmDialog,
    refreshStatus: async () => {
      await ctx.refresh?.();
      queueDraw();
    },
    changed: () => queueDraw(),
  });
  const thumbs = createThumbnailQueue({
    cache,
    fetch: (id) => ctx.invoke('vault_thumbnail', { id }),
    shrink: shrinkToThumbnail,
    loaded: (id, address) => {
      const holder = body.querySelector(`.vault-row[data-id="${CSS.escape(id)}"] .vault-thumb`);
      if (holder)
        holder.replaceChildren(el('img', { class: 'vault-thumb-img', attrs: { src: address, alt: '' } }));
    },
  });

  // Alerts are read out again when their text is touched: only a new text is written.
  const setText = (node, text) => {
    if (node.textContent !== text) node.textContent = text;
  };

  function drawNotices() {
    const status = ctx.shell?.().status ?? {};
    const error = typeof status.vaultError === 'string' ? status.vaultError : '';
    setText(errorNotice, error);
    errorNotice.hidden = error === '';
    const kept = keptNotice(status);
    setText(keptText, kept ?? '');
    keptNoticeBox.hidden = kept === null;
    restoredNotice.hidden = status.vaultRestored !== true;
  }

  function drawOpened() {
    const open = page.state.items.filter((i) => i.status === 'open').length;
    openedBox.hidden = page.state.failure !== null || open === 0;
    setText(lockOpened, lockOpenedLabel(open));
    lockOpened.disabled = page.state.relocking;
  }

  function drawBatch() {
    const batch = page.state.batch;
    batchBox.hidden = !batch;
    if (!batch) return;
    const view = batch.view();
    batchText.textContent = view.text;
    barFill.style.width = `${view.percent}%`;
    bar.setAttribute('aria-valuenow', String(view.percent));
  }

  function drawBody() {
    const s = page.state;
    clear(body);
    tools.hidden = s.failure !== null || s.items.length < TOOLS_FROM;
    if (!s.loaded) return;
    if (s.failure) {
      body.append(
        el(
          'div',
          { class: 'vault-unreadable', attrs: { role: 'alert' } },
          el('h2', { class: 'vault-empty-title', text: TEXTS.unreadableTitle }),
          s.failure.text ? el('p', { class: 'vault-empty-line', text: s.failure.text }) : null,
          el('div', { class: 'vault-unreadable-actions' }, unreadableFind),
        ),
      );
      return;
    }
    if (s.items.length === 0) {
      body.append(
        el(
          'div',
          { class: 'vault-empty' },
          el('h2', { class: 'vault-empty-title', text: TEXTS.emptyTitle }),
          el('p', { class: 'vault-empty-line', text: TEXTS.emptyLine }),
        ),
      );
      return;
    }
    for (const button of filterButtons)
      button.setAttribute('aria-pressed', String(button.dataset.filter === s.filter));
    const shown = visibleItems(s.items, { filter: s.filter, search: s.search });
    if (shown.length === 0) {
      body.append(el('p', { class: 'vault-none', text: TEXTS.noMatch }));
      return;
    }
    const now = clock();
    const rows = shown.map((item) =>
      vaultRow(item, {
        now,
        formatTime,
        thumbnail: cache.get(item.id) ?? null,
        progress: s.progress.get(item.id) ?? null,
        forget: () => page.forget(item.id),
        open: () => page.open(item),
        unlock: () => page.unlock(item),
        unlocking: s.unlocking.has(item.id),
        lockNew: () => page.lockNew(item.id),
      }),
    );
    body.append(el('ul', { class: 'vault-list' }, ...rows));
    thumbs.want(shown);
  }

  function draw() {
    drawQueued = false;
    if (!drawn) return;
    const focused = document.activeElement;
    const focusedId = focused?.closest?.('.vault-row')?.dataset.id ?? null;
    const focusedLabel = focusedId !== null ? focused.textContent : null;
    drawNotices();
    drawOpened();
    drawBatch();
    const busy = page.state.picking || page.state.scanning;
    pickFiles.disabled = busy;
    pickFolder.disabled = busy;
    find.disabled = busy;
    unreadableFind.disabled = busy;
    const findLabel = page.state.scanning ? VAULT_TEXTS.searching : VAULT_TEXTS.findLocked;
    setText(find, findLabel);
    setText(unreadableFind, findLabel);
    drawBody();
    if (focused === unreadableFind && unreadableFind.isConnected) unreadableFind.focus();
    if (focusedId !== null) {
      const row = body.querySelector(`.vault-row[data-id="${CSS.escape(focusedId)}"]`);
      const buttons = row ? [...row.querySelectorAll('button')] : [];
      (buttons.find((b) => b.textContent === focusedLabel && !b.disabled) ?? buttons[0])?.focus();
    }
  }

  // Progress reports come many times a second: they are drawn once per frame.
  function queueDraw() {
    if (drawQueued || !drawn) return;
    drawQueued = true;
    requestAnimationFrame(draw);
  }

  search.value = page.state.search;
  search.addEventListener('input', () => page.setSearch(search.value));
  pickFiles.addEventListener('click', () => page.pickFiles());
  pickFolder.addEventListener('click', () => page.pickFolder());
  const stopDrops = watchDrops((over) => {
    dropMark.hidden = !over;
    node.classList.toggle('vault-dragging', over);
  });

  host.append(node);
  drawn = true;
  draw();
  await page.start(ctx.section);

  return () => {
    drawn = false;
    stopDrops();
    thumbs.stop();
    page.stop();
    node.remove();
  };
}
