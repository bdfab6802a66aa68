// The unlocked shell on screen: the side bar (mark, version, navigation, status button, pause and
// lock buttons), the banners and the page. The logic is in shell.js; this file only draws and wires the keys.
import { errorText, invoke, listen } from '../../lib/bridge.js';
import { confirmDialog } from '../../lib/dialog.js';
import { clear, el } from '../../lib/dom.js';
import { mountInto } from '../../lib/screens.js';
import { createTextStore } from '../../lib/storage.js';
import { toast } from '../../lib/toasts.js';
import { buildAboutPage } from './about.js';
import { buildActivityPage } from './activity.js';
import { buildAppsPage } from './apps.js';
import { buildHomePage } from './home.js';
import { icon } from './icons.js';
import { navTarget, pageForShortcut, PAGES } from './pages.js';
import { showKeyDialog } from './settings/key-dialog.js';
import { createNewKeyProtocol } from './settings/new-key.js';
import { buildSettingsPage } from './settings/page.js';
import { buildSafePage } from './safe/view.js';
import { createShell } from './shell.js';
import { buildVaultPage } from './vault.js';
import { interruptedBanner } from './vault-texts.js';
import { createThumbnailCache } from './vault-thumbs.js';
import {
  formatTime,
  intruderBanner,
  LOCK_BUTTON,
  navBadge,
  pauseButton,
  sidebarStatus,
  versionTexts,
} from './texts.js';

const PAGE_ICONS = {
  home: 'home',
  vault: 'vault',
  safe: 'safe',
  apps: 'apps',
  activity: 'activity',
  settings: 'settings',
  about: 'shield',
};

// The new recovery key's remembered texts live as long as the page: storage, or this copy of
// them when storage fails, across every shell the page shows.
const keyStore = createTextStore();

// (app, ctx) → Promise<dispose>; ctx is the main controller's { status, closers, … }.
export async function buildShellView(app, ctx) {
  const pageHost = el('div', { class: 'shell-page' });
  const banners = el('div', { class: 'banners' });

  const navButtons = PAGES.map((p) =>
    el(
      'button',
      { class: 'nav-item', attrs: { type: 'button', 'data-page': p.name } },
      icon(PAGE_ICONS[p.name], 'nav-icon'),
      el('span', { class: 'nav-label', text: p.label }),
      p.name === 'activity' ? el('span', { class: 'nav-badge', attrs: { hidden: true } }) : null,
      p.digit ? el('kbd', { class: 'nav-key', text: `Ctrl+${p.digit}` }) : null,
    ),
  );
  const nav = el('nav', { class: 'nav', attrs: { 'aria-label': 'Pages' } }, ...navButtons);

  const statusTitle = el('span', { class: 'status-title' });
  const statusLine = el('span', { class: 'status-line' });
  const statusButton = el(
    'button',
    { class: 'status', attrs: { type: 'button', title: 'Show the overview' } },
    el('span', { class: 'status-dot', attrs: { 'aria-hidden': 'true' } }),
    el('span', { class: 'status-text' }, statusTitle, statusLine),
  );
  const pauseText = el('span', { class: 'sidebar-action-text' });
  const pauseAction = el('button', { class: 'btn sidebar-action', attrs: { type: 'button' } });
  let pauseMinutes = null; // what the pause button does as drawn
  const lockAction = el(
    'button',
    {
      class: 'btn sidebar-action',
      attrs: { type: 'button', title: LOCK_BUTTON.title, 'aria-keyshortcuts': 'Control+Alt+L' },
    },
    icon('lock', 'sidebar-action-icon'),
    el('span', { class: 'sidebar-action-text', text: LOCK_BUTTON.text }),
  );
  const version = el('span', { class: 'brand-version', attrs: { 'aria-hidden': 'true' } });
  // The mark, the name and the version run together in the page's text: the brand is named whole.
  const brand = el(
    'div',
    { class: 'brand', attrs: { role: 'group', 'aria-label': 'Kelvaris' } },
    el('span', { class: 'brand-mark', attrs: { 'aria-hidden': 'true' } }),
    el('span', { class: 'brand-name', text: 'Kelvaris', attrs: { 'aria-hidden': 'true' } }),
    version,
  );

  const root = el(
    'div',
    { class: 'shell' },
    el(
      'aside',
      { class: 'sidebar' },
      brand,
      nav,
      el(
        'div',
        { class: 'sidebar-foot' },
        statusButton,
        el('div', { class: 'sidebar-actions' }, pauseAction, lockAction),
      ),
    ),
    el('main', { class: 'shell-main' }, banners, pageHost),
  );

  function drawChrome({ page, status, settings, unseenAtStart }) {
    const navHadFocus = nav.contains(document.activeElement);
    const versions = versionTexts(status);
    version.textContent = versions.short;
    brand.setAttribute('aria-label', versions.name);
    for (const button of navButtons) {
      const current = button.dataset.page === page;
      if (current) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
      button.tabIndex = current ? 0 : -1;
      if (current && navHadFocus) button.focus();
      const badge = button.querySelector('.nav-badge');
      if (badge) {
        const count = navBadge(status, page);
        badge.textContent = count ?? '';
        badge.hidden = count === null;
        if (count === null) button.removeAttribute('aria-description');
        else button.setAttribute('aria-description', `${count} new`);
      }
    }
    const s = sidebarStatus(status, settings, Date.now(), formatTime);
    statusButton.classList.toggle('status-paused', s.paused);
    statusTitle.textContent = s.title;
    statusLine.textContent = s.line;
    statusLine.hidden = s.line === '';
    const p = pauseButton(status, Date.now());
    if (p.minutes !== pauseMinutes) {
      pauseMinutes = p.minutes;
      pauseText.textContent = p.text;
      pauseAction.replaceChildren(icon(p.minutes === 0 ? 'play' : 'pause', 'sidebar-action-icon'), pauseText);
      pauseAction.title = p.title;
    }

    clear(banners);
    const interrupted = interruptedBanner(status);
    if (interrupted) {
      const ok = el('button', { class: 'btn banner-action', text: 'OK', attrs: { type: 'button' } });
      ok.addEventListener('click', () => {
        ok.disabled = true;
        shell.interruptedSeen().finally(() => (ok.disabled = false));
      });
      banners.append(
        el(
          'div',
          { class: 'banner banner-warn banner-interrupted', attrs: { role: 'status' } },
          el(
            'div',
            { class: 'banner-text' },
            el('span', { text: interrupted.lead.trim() }),
            ...interrupted.lines.map((text) => el('span', { class: 'banner-line', text })),
          ),
          ok,
        ),
      );
    }
    const intruders = page === 'activity' ? null : intruderBanner(unseenAtStart);
    if (intruders) {
      const seeWho = el('button', { class: 'btn banner-action', text: 'See who', attrs: { type: 'button' } });
      seeWho.addEventListener('click', () => shell.go('activity'));
      banners.append(
        el(
          'div',
          { class: 'banner banner-warn', attrs: { role: 'status' } },
          el('span', { class: 'banner-text', text: intruders }),
          seeWho,
        ),
      );
    }
  }

  const keyShownHooks = new Set();
  const newKey = createNewKeyProtocol({
    invoke,
    store: keyStore,
    closers: ctx.closers,
    showKey: (key, opts) => showKeyDialog(key, { ...opts, invoke }),
    confirm: confirmDialog,
    openCareful: () => shell.go('settings', { section: 'careful' }),
    showError: (err) => toast(errorText(err), { kind: 'err' }),
    keyShown: () => {
      for (const fn of [...keyShownHooks]) fn();
    },
  });
  // Previews of locked pictures: kept while this shell lives, gone when the session locks.
  const vaultThumbnails = createThumbnailCache();
  const pageServices = {
    invoke,
    listen,
    vaultThumbnails,
    newKey: {
      make: () => newKey.make(),
      onShown: (fn) => {
        keyShownHooks.add(fn);
        return () => keyShownHooks.delete(fn);
      },
    },
    shell: () => ({ status: shell.status, settings: shell.settings }),
  };

  const builders = {
    home: buildHomePage,
    vault: buildVaultPage,
    safe: buildSafePage,
    apps: buildAppsPage,
    activity: buildActivityPage,
    settings: buildSettingsPage,
    about: buildAboutPage,
  };
  const shell = createShell({
    invoke,
    listen,
    toast,
    closers: ctx.closers,
    status: ctx.status,
    drawChrome,
    recoveryKey: newKey,
    buildPage: (name, pageCtx) => builders[name](pageHost, { ...pageCtx, ...pageServices }),
  });

  for (const button of navButtons) button.addEventListener('click', () => shell.go(button.dataset.page));
  nav.addEventListener('keydown', (ev) => {
    const index = navButtons.indexOf(document.activeElement);
    if (index < 0) return;
    const next = navTarget(ev, index, navButtons.length);
    if (next === null) return;
    ev.preventDefault();
    navButtons[next].focus();
  });
  statusButton.addEventListener('click', () => shell.go('home'));
  pauseAction.addEventListener('click', () => {
    if (pauseMinutes !== null) shell.pause(pauseMinutes);
  });
  lockAction.addEventListener('click', () => shell.lockNow());

  const onKey = (ev) => {
    const page = pageForShortcut(ev);
    if (!page) return;
    ev.preventDefault();
    shell.go(page);
  };
  document.addEventListener('keydown', onKey);

  const takeDown = () => {
    document.removeEventListener('keydown', onKey);
    shell.stop();
    vaultThumbnails.clear();
  };
  // Drawn once with the settings in hand, so the window never shows a half-filled side bar.
  try {
    await shell.start();
  } catch (err) {
    takeDown();
    throw err;
  }
  const unmount = mountInto(app, root);

  return () => {
    takeDown();
    unmount();
  };
}
