// The Activity page ("Who tried to get in"): the failed attempts by day, their photos in a viewer,
// and "Clear all". Opening it marks the attempts seen, which clears the side bar's badge.
import { closers } from '../../lib/closers.js';
import { confirmDialog } from '../../lib/dialog.js';
import { clear, el } from '../../lib/dom.js';
import { toast } from '../../lib/toasts.js';
import {
  activityLead,
  attemptLines,
  formatDate,
  groupByDay,
  photoSource,
  viewerStep,
} from './activity-texts.js';
import { formatTime } from './texts.js';

// The photo viewer over the page: `photos` are records with a usable picture, `index` the one
// shown first. Newer and older by buttons or the arrow keys; Escape, a click outside or
// navigating closes it. Returns its close action.
function openViewer(photos, index, lines) {
  const previous = document.activeElement;
  let at = index;
  const img = el('img', { class: 'viewer-photo', attrs: { alt: 'Photo of the attempt' } });
  const title = el('p', { class: 'viewer-title' });
  const line = el('p', { class: 'viewer-line' });
  const newer = el('button', { class: 'btn', text: 'Newer', attrs: { type: 'button' } });
  const older = el('button', { class: 'btn', text: 'Older', attrs: { type: 'button' } });
  const close = el('button', { class: 'btn', text: 'Close', attrs: { type: 'button' } });
  const box = el(
    'div',
    {
      class: 'viewer',
      attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Photo of the attempt' },
    },
    img,
    el('div', { class: 'viewer-caption' }, title, line),
    el('div', { class: 'viewer-buttons' }, newer, older, close),
  );
  const scrim = el('div', { class: 'scrim' }, box);

  function show() {
    const record = photos[at];
    img.src = photoSource(record);
    const text = lines(record);
    title.textContent = text.title;
    line.textContent = text.line;
    newer.disabled = at === 0;
    older.disabled = at === photos.length - 1;
  }
  const step = (direction) => {
    at = viewerStep(at, photos.length, direction);
    show();
  };

  let closed = false;
  let unregister = () => {};
  function finish() {
    if (closed) return;
    closed = true;
    unregister();
    document.removeEventListener('keydown', onKey, true);
    scrim.remove();
    if (previous && typeof previous.focus === 'function' && previous.isConnected) previous.focus();
  }
  function onKey(ev) {
    const direction = { ArrowLeft: 'newer', ArrowUp: 'newer', ArrowRight: 'older', ArrowDown: 'older' }[
      ev.key
    ];
    if (ev.key === 'Escape') finish();
    else if (direction) step(direction);
    else return;
    ev.preventDefault();
    ev.stopPropagation();
  }

  newer.addEventListener('click', () => step('newer'));
  older.addEventListener('click', () => step('older'));
  close.addEventListener('click', finish);
  scrim.addEventListener('pointerdown', (ev) => {
    if (ev.target === scrim) finish();
  });
  document.addEventListener('keydown', onKey, true);
  unregister = closers.add(finish);
  show();
  document.body.append(scrim);
  close.focus();
  return finish;
}

// (host, { status, settings, invoke, refresh, showError }) → Promise<dispose>
export async function buildActivityPage(host, ctx, clock = () => Date.now()) {
  let disposed = false;
  let closeViewer = () => {};
  const osLabel = ctx.status?.osBiometric?.label;
  const lead = activityLead(ctx.settings);
  const clearAll = el('button', { class: 'btn btn-danger', text: 'Clear all', attrs: { type: 'button' } });
  const body = el('div', { class: 'activity-body' });
  const node = el(
    'section',
    { class: 'page page-activity', attrs: { 'aria-labelledby': 'activity-title' } },
    el(
      'header',
      { class: 'page-head activity-head' },
      el(
        'div',
        { class: 'activity-head-text' },
        el('h1', { class: 'page-title', text: 'Who tried to get in', attrs: { id: 'activity-title' } }),
        ...lead.lines.map((text) => el('p', { class: 'page-lead', text })),
        lead.on
          ? null
          : el('button', {
              class: 'btn activity-settings',
              text: 'Open Settings',
              attrs: { type: 'button' },
              on: { click: () => ctx.go('settings', { section: 'protection' }) },
            }),
      ),
      clearAll,
    ),
    body,
  );

  function draw(records) {
    clear(body);
    const now = clock();
    const lines = (record) => attemptLines(record, { osLabel, now, formatTime });
    const groups = groupByDay(records, now, formatDate);
    clearAll.hidden = groups.length === 0;
    if (groups.length === 0) {
      body.append(
        el(
          'div',
          { class: 'activity-empty' },
          el('h2', { class: 'activity-empty-title', text: lead.on ? 'All quiet' : 'Nothing recorded' }),
        ),
      );
      return;
    }
    const photos = groups.flatMap((g) => g.records).filter((r) => photoSource(r) !== null);
    for (const group of groups) {
      const items = group.records.map((record) => {
        const text = lines(record);
        const src = photoSource(record);
        let photo = el('span', { class: 'activity-nophoto', attrs: { 'aria-hidden': 'true' } });
        if (src) {
          photo = el(
            'button',
            {
              class: 'activity-photo',
              attrs: { type: 'button', 'aria-label': `Show the photo: ${text.title}` },
            },
            el('img', { class: 'activity-thumb', attrs: { src, alt: '' } }),
          );
          photo.addEventListener('click', () => {
            closeViewer = openViewer(photos, photos.indexOf(record), lines);
          });
        }
        return el(
          'li',
          { class: 'activity-item' },
          photo,
          el(
            'div',
            { class: 'activity-text' },
            el('span', { class: 'activity-title', text: text.title }),
            el('span', { class: 'activity-line', text: text.line }),
          ),
        );
      });
      body.append(
        el('h2', { class: 'activity-day', text: group.label }),
        el('ul', { class: 'activity-list' }, ...items),
      );
    }
  }

  // The list, or null when it could not be read (the failure is shown).
  async function load() {
    try {
      const records = await ctx.invoke('intruder_list');
      return Array.isArray(records) ? records : [];
    } catch (err) {
      if (!disposed) ctx.showError(err);
      return null;
    }
  }

  clearAll.addEventListener('click', async () => {
    const sure = await confirmDialog({
      title: 'Clear Activity?',
      text: 'Every attempt and its photo is deleted. This can’t be undone.',
      confirmLabel: 'Delete all',
      danger: true,
    });
    if (!sure || disposed) return;
    clearAll.disabled = true;
    try {
      await ctx.invoke('intruder_clear');
    } catch (err) {
      if (!disposed) ctx.showError(err);
      clearAll.disabled = false;
      return;
    }
    const records = await load();
    clearAll.disabled = false;
    if (disposed) return;
    if (records === null) clear(body);
    else draw(records);
    toast('Activity cleared', { kind: 'ok' });
  });

  const records = await load();
  if (records === null) clearAll.hidden = true;
  else draw(records);
  host.append(node);
  if (records !== null) {
    // Seen now: the badge clears once the status is read again.
    ctx
      .invoke('intruder_mark_seen')
      .then(() => (disposed ? undefined : ctx.refresh()))
      .catch((err) => {
        if (!disposed) ctx.showError(err);
      });
  }

  return () => {
    disposed = true;
    closeViewer();
    node.remove();
  };
}
