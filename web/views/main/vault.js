// The Vault page: the files, folders and photos locked in place, the two file dialogs and drops
// that lock new ones, the running batch with its bar, the list's filters and search, and the
// notices the vault left. The logic is in vault-page.js; this file draws it.
import { pickPaths } from '../../lib/dialogs.js';
import { clear, el } from '../../lib/dom.js';
import { toast } from '../../lib/toasts.js';
import { watchDrops } from './vault-drop.js';
import { visibleItems, TOOLS_FROM } from './vault-filter.js';
import { createVaultPage } from './vault-page.js';
import { vaultRow } from './vault-row.js';
import { FILTERS, TEXTS } from './vault-texts.js';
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
  const notices = el('div', { class: 'vault-notices' });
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
      el('div', { class: 'vault-actions' }, pickFiles, pickFolder),
    ),
    notices,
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

  function drawNotices() {
    const status = ctx.shell?.().status ?? {};
    clear(notices);
    if (typeof status.vaultError === 'string' && status.vaultError !== '')
      notices.append(
        el('p', {
          class: 'vault-notice vault-notice-err',
          text: status.vaultError,
          attrs: { role: 'alert' },
        }),
      );
    if (status.vaultRestored)
      notices.append(el('p', { class: 'vault-notice', text: TEXTS.restored, attrs: { role: 'note' } }));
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
        lockNew: () => page.lockNew(item.id),
      }),
    );
    body.append(el('ul', { class: 'vault-list' }, ...rows));
    thumbs.want(shown);
  }

  function draw() {
    drawQueued = false;
    if (!drawn) return;
    const focusedId = document.activeElement?.closest?.('.vault-row')?.dataset.id ?? null;
    drawNotices();
    drawBatch();
    pickFiles.disabled = page.state.picking;
    pickFolder.disabled = page.state.picking;
    drawBody();
    if (focusedId !== null)
      body.querySelector(`.vault-row[data-id="${CSS.escape(focusedId)}"] button`)?.focus();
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
