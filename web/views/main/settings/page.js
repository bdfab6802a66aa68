// The settings page: every setting of the record, saved as the user goes, and the account's
// actions (the face again, the face test, the PIN, the recovery kit, a new recovery key). Each
// section is built by its own module (section-*.js); this one fetches the record, saves, draws
// the sections from the record and keeps the section bar in step with scrolling.
import { errorText } from '../../../lib/bridge.js';
import { el } from '../../../lib/dom.js';
import { toast } from '../../../lib/toasts.js';
import { faceTakenBack, FACE_FIRST, isSection, SECTIONS } from './rules.js';
import { createSaver } from './saver.js';
import { buildAboutSection } from './section-about.js';
import { buildAppsSection } from './section-apps.js';
import { buildBackInSection } from './section-back-in.js';
import { buildCarefulSection } from './section-careful.js';
import { buildFaceSection } from './section-face.js';
import { buildProtectionSection } from './section-protection.js';
import { buildSafeSection } from './section-safe.js';

export const SAVED_FLASH_MS = 1600;

// Without the record nothing is edited: a save of a partial record would put defaults in place
// of what the user chose. The page asks once more, and otherwise says why it shows nothing.
// (host, ctx) → Promise<dispose>
export async function buildSettingsPage(host, ctx) {
  let settings = ctx.settings;
  let failure = null;
  if (!settings || typeof settings !== 'object') {
    try {
      settings = await ctx.invoke('get_settings');
    } catch (err) {
      failure = errorText(err);
    }
  }
  if (settings && typeof settings === 'object') return buildSettingsEditor(host, { ...ctx, settings });
  const node = el(
    'section',
    { class: 'page page-settings', attrs: { 'aria-labelledby': 'settings-title' } },
    el(
      'header',
      { class: 'page-head' },
      el('h1', { class: 'page-title', text: 'Settings', attrs: { id: 'settings-title' } }),
    ),
    el('p', {
      class: 'field-error',
      text: `The settings could not be read: ${failure ?? 'no answer'}`,
      attrs: { role: 'alert' },
    }),
  );
  host.append(node);
  return () => node.remove();
}

// (host, { status, settings, invoke, save, refresh, go, section, newKey, shell }) → dispose
//   newKey: { make(), onShown(fn) → unsubscribe }; shell(): the shell's current { status, settings }
function buildSettingsEditor(host, ctx) {
  let status = ctx.status ?? {};
  let gone = false;
  const cleanups = [];

  const flash = el('span', { class: 'set-saved', text: 'Saved', attrs: { role: 'status', hidden: true } });
  let flashTimer = null;
  const saver = createSaver({
    settings: ctx.settings,
    save: (next) => ctx.save(next),
    adopt: (settings, nextStatus, asked) => {
      if (nextStatus) status = nextStatus;
      draw();
      if (faceTakenBack(asked, settings, status)) toast(FACE_FIRST, { kind: 'err' });
    },
    saved: () => {
      flash.hidden = false;
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => (flash.hidden = true), SAVED_FLASH_MS);
    },
    failed: (err) => {
      toast(errorText(err), { kind: 'err' });
      if (!gone) draw();
    },
  });

  // What every section builder is given:
  //   invoke, go, refresh, newKey: the page's services; saver: the saving (saver.js)
  //   current(): the record as the page shows it; status(): the last app_status answer
  //   gone(): the page was left; afterEnrol(): a face was enrolled, so the record is read again
  const page = {
    invoke: ctx.invoke,
    go: ctx.go,
    refresh: ctx.refresh,
    newKey: ctx.newKey,
    saver,
    current: () => saver.settings,
    status: () => status,
    gone: () => gone,
    afterEnrol: async () => {
      await ctx.refresh();
      const fresh = ctx.shell();
      if (fresh.status) status = fresh.status;
      if (fresh.settings) saver.replace(fresh.settings);
      if (!gone) draw();
    },
  };
  // In page order; the controls are numbered as they are made, so the order is kept.
  const protection = buildProtectionSection(page);
  const face = buildFaceSection(page);
  const backIn = buildBackInSection(page);
  const apps = buildAppsSection(page);
  const safe = buildSafeSection(page);
  const about = buildAboutSection(page);
  const careful = buildCarefulSection(page);
  const sections = [protection, face, backIn, apps, safe, about, careful];
  cleanups.push(ctx.newKey.onShown(() => backIn.loadRecoveryStatus()));

  const chips = SECTIONS.map((s) =>
    el('button', {
      class: 'set-chip',
      text: s.title,
      attrs: { type: 'button', 'data-section': s.id },
      on: { click: () => scrollTo(s.id) },
    }),
  );
  const bar = el('nav', { class: 'set-bar', attrs: { 'aria-label': 'Sections' } }, ...chips);
  const node = el(
    'section',
    { class: 'page page-settings', attrs: { 'aria-labelledby': 'settings-title' } },
    el(
      'header',
      { class: 'page-head set-head' },
      el(
        'div',
        {},
        el('h1', { class: 'page-title', text: 'Settings', attrs: { id: 'settings-title' } }),
        el('p', { class: 'page-lead', text: 'Changes save as you go.' }),
      ),
      flash,
    ),
    bar,
    ...sections.map((s) => s.node),
  );

  function scrollTo(id) {
    const target = node.querySelector(`#settings-${id}`);
    if (target) target.scrollIntoView({ block: 'start' });
    markChip(id);
  }
  function markChip(id) {
    for (const chip of chips) {
      if (chip.dataset.section === id) chip.setAttribute('aria-current', 'true');
      else chip.removeAttribute('aria-current');
    }
  }

  // The chip of the section at the top of the view follows scrolling; scrolled to the end, the
  // last section counts as shown even when it is too short to reach the top.
  let framePending = false;
  function followScroll() {
    framePending = false;
    if (gone || !node.isConnected) return;
    const scroller = node.closest('.shell-main') ?? document.scrollingElement;
    const parts = [...node.querySelectorAll('.set-section[data-section]')];
    if (!scroller || parts.length === 0) return;
    if (scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2) {
      markChip(parts.at(-1).dataset.section);
      return;
    }
    const line = scroller.getBoundingClientRect().top + bar.offsetHeight + 32;
    let shown = parts[0].dataset.section;
    for (const part of parts) if (part.getBoundingClientRect().top <= line) shown = part.dataset.section;
    markChip(shown);
  }
  const onScroll = () => {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(followScroll);
  };
  document.addEventListener('scroll', onScroll, true);
  cleanups.push(() => document.removeEventListener('scroll', onScroll, true));

  function draw() {
    const s = saver.settings;
    for (const part of sections) part.draw?.(s, status);
  }

  draw();
  backIn.loadRecoveryStatus();
  host.append(node);
  if (isSection(ctx.section)) scrollTo(ctx.section);
  else markChip(SECTIONS[0].id);

  return () => {
    gone = true;
    clearTimeout(flashTimer);
    saver.leave();
    for (const fn of cleanups.splice(0)) fn();
    node.remove();
  };
}
