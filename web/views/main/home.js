// The home page: how the user is protected right now and the way in Kelvaris asks for, the chips
// that open the pages behind them, the checklist "Get started", and the Vault, Apps and Activity
// tiles. Files dropped on it, and its main button, lead to the Vault page. The Safe's tile, chip
// and task are filled in when safe_status answers.
import { errorText } from '../../lib/bridge.js';
import { clear, el } from '../../lib/dom.js';
import { getFlag, setFlag } from '../../lib/storage.js';
import { toast } from '../../lib/toasts.js';
import { activityTile } from './activity-texts.js';
import { appsTile } from './apps-texts.js';
import { CHECKLIST_HIDDEN, checklistTasks, checklistView, FACE_TESTED } from './checklist.js';
import { icon } from './icons.js';
import { safeTile } from './safe/contents-texts.js';
import { formatTime, homeHero } from './texts.js';
import { listFailure, vaultTile } from './vault-texts.js';

// The Activity tile: drawn at once, filled in when intruder_list answers (a failure shows "—").
function activityTileNode(ctx, now, isGone) {
  const value = el('span', { class: 'tile-value', text: '—' });
  const line = el('span', { class: 'tile-line' });
  const tile = el(
    'button',
    { class: 'tile tile-activity', attrs: { type: 'button' } },
    el('span', { class: 'tile-title', text: 'Activity' }),
    value,
    line,
  );
  tile.addEventListener('click', () => ctx.go('activity'));
  const fill = (records) => {
    if (isGone()) return;
    const t = activityTile(ctx.status, records, { osLabel: ctx.status?.osBiometric?.label, now, formatTime });
    value.textContent = t.value;
    line.textContent = t.line;
  };
  ctx.invoke('intruder_list').then(
    (records) => fill(Array.isArray(records) ? records : []),
    () => fill(null),
  );
  return tile;
}

// The Vault tile: drawn at once and filled in from vault_list, again on every "vault://changed".
// Returns { tile, stop }.
function vaultTileNode(ctx, isGone) {
  const value = el('span', { class: 'tile-value', text: '—' });
  const line = el('span', { class: 'tile-line' });
  const tile = el(
    'button',
    { class: 'tile tile-vault', attrs: { type: 'button' } },
    el('span', { class: 'tile-title', text: 'Vault' }),
    value,
    line,
  );
  tile.addEventListener('click', () => ctx.go('vault'));
  let asking = false;
  let again = false;
  async function fill() {
    if (asking) {
      again = true;
      return;
    }
    asking = true;
    let list = null;
    try {
      const rows = await ctx.invoke('vault_list');
      list = Array.isArray(rows) ? rows : [];
    } catch (err) {
      list = listFailure(errorText(err)).unreadable ? { unreadable: true } : null;
    }
    asking = false;
    if (isGone()) return;
    const t = vaultTile(list);
    value.textContent = t.value;
    line.textContent = t.line;
    if (again) {
      again = false;
      fill();
    }
  }
  fill();
  const stop = typeof ctx.listen === 'function' ? ctx.listen('vault://changed', () => fill()) : () => {};
  return { tile, stop };
}

// Home's main button while protection is on: the Vault page with its file dialog.
function lockButton(ctx) {
  const button = el('button', {
    class: 'btn btn-primary hero-action',
    text: 'Lock a file or photo',
    attrs: { type: 'button' },
  });
  button.addEventListener('click', () => ctx.go('vault', { section: 'pick' }));
  return el(
    'div',
    { class: 'hero-lock' },
    button,
    el('span', { class: 'hero-drop', text: 'or drop it anywhere on this window' }),
  );
}

// The Safe tile: drawn at once with "—", filled in from safe_status.
function safeTileNode(ctx) {
  const value = el('span', { class: 'tile-value', text: '—' });
  const line = el('span', { class: 'tile-line', text: safeTile(null).line });
  const tile = el(
    'button',
    { class: 'tile tile-safe', attrs: { type: 'button' } },
    el('span', { class: 'tile-title', text: 'Safe' }),
    value,
    line,
  );
  tile.addEventListener('click', () => ctx.go('safe'));
  const fill = (status) => {
    const t = safeTile(status);
    value.textContent = t.value;
    line.textContent = t.line;
  };
  return { tile, fill };
}

// The hero's chip of the Safe, once safe_status has told whether one is set up.
function safeChip(ctx, exists) {
  const button = el(
    'button',
    { class: `chip chip-${exists ? 'on' : 'off'}`, attrs: { type: 'button' } },
    el('span', { class: 'chip-dot', attrs: { 'aria-hidden': 'true' } }),
    exists ? 'Safe set up' : 'No Safe yet',
  );
  button.addEventListener('click', () => ctx.go('safe'));
  return el('li', { class: 'chip-safe' }, button);
}

function appsTileNode(ctx, now) {
  const t = appsTile(ctx.status, ctx.settings, now, formatTime);
  const tile = el(
    'button',
    { class: 'tile tile-apps', attrs: { type: 'button' } },
    el('span', { class: 'tile-title', text: 'Apps' }),
    el('span', { class: 'tile-value', text: t.value }),
    el('span', { class: 'tile-line', text: t.line }),
  );
  tile.addEventListener('click', () => ctx.go('apps'));
  return tile;
}

// The checklist, drawn into `host` again whenever it is hidden or shown back.
function drawChecklist(host, ctx, isGone, safeExists = null) {
  clear(host);
  const tasks = checklistTasks(ctx.status, ctx.settings, getFlag(FACE_TESTED), safeExists);
  const view = checklistView(tasks, {
    hidden: getFlag(CHECKLIST_HIDDEN),
    settingsKnown: ctx.settings !== null && typeof ctx.settings === 'object',
  });
  if (!view) return;
  const hide = el('button', { class: 'btn checklist-hide', text: 'Hide', attrs: { type: 'button' } });
  hide.addEventListener('click', () => {
    setFlag(CHECKLIST_HIDDEN, true);
    drawChecklist(host, ctx, isGone, safeExists);
    toast('Checklist hidden', {
      action: {
        label: 'Undo',
        run: () => {
          setFlag(CHECKLIST_HIDDEN, false);
          if (!isGone()) drawChecklist(host, ctx, isGone, safeExists);
        },
      },
    });
  });
  const ring = el('span', { class: 'checklist-ring', text: view.ring });
  ring.style.setProperty('--checklist-done', String(view.share));
  const items = view.tasks.map((task) => {
    const classes = ['checklist-task'];
    if (task.done) classes.push('checklist-done');
    if (task.next) classes.push('checklist-next');
    const button = el(
      'button',
      { class: classes.join(' '), attrs: { type: 'button' } },
      el('span', { class: 'checklist-mark' }, task.done ? icon('check', 'checklist-check') : null),
      el('span', { class: 'checklist-title', text: task.title }),
      task.next ? el('span', { class: 'checklist-tag', text: 'Next' }) : null,
    );
    if (task.done) button.setAttribute('aria-description', 'Done');
    button.addEventListener('click', () => ctx.go(task.page, { section: task.section }));
    return el('li', {}, button);
  });
  host.append(
    el(
      'section',
      { class: 'checklist', attrs: { 'aria-labelledby': 'checklist-title' } },
      el(
        'div',
        { class: 'checklist-head' },
        el(
          'div',
          { class: 'checklist-text' },
          el('h2', { class: 'checklist-heading', text: view.title, attrs: { id: 'checklist-title' } }),
          el('p', { class: 'checklist-line', text: view.line }),
        ),
        ring,
        hide,
      ),
      el('ol', { class: 'checklist-tasks' }, ...items),
    ),
  );
}

// The hero's main button: while paused it resumes protection through the shell, which redraws
// this page and says so.
function heroAction(text, ctx) {
  const button = el('button', { class: 'btn btn-primary hero-action', text, attrs: { type: 'button' } });
  button.addEventListener('click', () => {
    button.disabled = true;
    Promise.resolve(ctx.pause(0)).finally(() => (button.disabled = false));
  });
  return button;
}

// (host, { status, settings, invoke, go, pause }) → dispose
export function buildHomePage(host, ctx, now = Date.now()) {
  let gone = false;
  const isGone = () => gone;
  const hero = homeHero(ctx.status, ctx.settings, now, formatTime);
  // Chips before the Safe's: lid lock and apps; the walk-away chip comes after it.
  const chipsBeforeSafe = hero.chips.filter((c) => !c.text.startsWith('Walk-away')).length;
  const chips = hero.chips.map((chip) => {
    const button = el(
      'button',
      { class: `chip chip-${chip.tone}`, attrs: { type: 'button' } },
      el('span', { class: 'chip-dot', attrs: { 'aria-hidden': 'true' } }),
      chip.text,
    );
    button.addEventListener('click', () => ctx.go(chip.page, { section: chip.section }));
    return el('li', {}, button);
  });
  const checklist = el('div', { class: 'checklist-host' });
  drawChecklist(checklist, ctx, isGone);
  const vault = vaultTileNode(ctx, isGone);
  const safe = safeTileNode(ctx);
  // Files dropped on home are locked on the Vault page.
  const stopDrops =
    typeof ctx.listen === 'function'
      ? ctx.listen('shell://drop', (payload) => {
          const paths = Array.isArray(payload?.paths)
            ? payload.paths.filter((p) => typeof p === 'string')
            : [];
          if (!gone && paths.length > 0) ctx.go('vault', { section: { paths } });
        })
      : () => {};
  const chipList = el('ul', { class: 'chips', attrs: { hidden: chips.length === 0 } }, ...chips);
  Promise.resolve(typeof ctx.invoke === 'function' ? ctx.invoke('safe_status') : null).then(
    (status) => {
      if (gone) return;
      safe.fill(status && typeof status === 'object' ? status : null);
      if (!status || typeof status !== 'object') return;
      const exists = status.exists === true;
      chipList.insertBefore(safeChip(ctx, exists), chipList.children[chipsBeforeSafe] ?? null);
      chipList.hidden = false;
      drawChecklist(checklist, ctx, isGone, exists);
    },
    () => {
      if (!gone) safe.fill(null);
    },
  );
  const node = el(
    'section',
    { class: 'page page-home', attrs: { 'aria-labelledby': 'home-title' } },
    el(
      'div',
      { class: hero.paused ? 'hero hero-paused' : 'hero' },
      el('div', { class: 'hero-mark' }, icon(hero.paused ? 'pause' : 'shield', 'hero-icon')),
      el(
        'div',
        { class: 'hero-text' },
        el('h1', { class: 'hero-title', text: hero.title, attrs: { id: 'home-title' } }),
        el('p', { class: 'hero-line', text: hero.line }),
        chipList,
        hero.action ? heroAction(hero.action, ctx) : lockButton(ctx),
      ),
    ),
    checklist,
    el(
      'div',
      { class: 'tiles' },
      vault.tile,
      safe.tile,
      appsTileNode(ctx, now),
      activityTileNode(ctx, now, isGone),
    ),
  );
  host.append(node);
  return () => {
    gone = true;
    vault.stop();
    stopDrops();
    node.remove();
  };
}
