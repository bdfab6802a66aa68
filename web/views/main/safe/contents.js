// The open Safe's contents: its banners, the files tab (list, search, rename, delete), the logins
// tab and the password generator. Drawn by the Safe page while the Safe is open, under the page's
// line about when the Safe locks and its "Lock the Safe".
import { errorText } from '../../../lib/bridge.js';
import { el } from '../../../lib/dom.js';
import { toast as showToast } from '../../../lib/toasts.js';
import { CONTENTS_TEXTS as T } from './contents-texts.js';
import { buildGenerator } from './generator.js';
import { buildFilesTab } from './items.js';
import { buildLoginsTab } from './logins.js';
import { buildSafeNotices } from './notices.js';

const TABS = Object.freeze([
  { name: 'files', label: T.filesTab },
  { name: 'logins', label: T.loginsTab },
]);

// Which tab a press of Ctrl+F searches in: plain Ctrl (no Alt, Shift or Super) and F.
const isFind = (ev) =>
  ev.ctrlKey &&
  !ev.altKey &&
  !ev.shiftKey &&
  !ev.metaKey &&
  typeof ev.key === 'string' &&
  ev.key.toLowerCase() === 'f';

// (host, { invoke, listen, toast, status, refreshStatus }) → dispose
//   status: the last safe_status answer; refreshStatus(): asks the page to read it again.
export function buildSafeContents(host, ctx) {
  let gone = false;
  let locking = false;
  const toast = ctx.toast ?? showToast;
  // A command that says the Safe locked: the page reads the status and shows its locked state.
  const locked = () => {
    if (!gone && !locking) {
      locking = true;
      Promise.resolve(ctx.refreshStatus?.()).finally(() => (locking = false));
    }
  };
  const shared = { invoke: ctx.invoke, toast, errorText, locked, gone: () => gone };

  const banners = el('div', { class: 'safe-banners-host' });
  const disposeNotices = buildSafeNotices(banners, {
    invoke: ctx.invoke,
    status: ctx.status,
    refreshStatus: ctx.refreshStatus,
    toast,
  });

  const files = buildFilesTab(shared);
  const logins = buildLoginsTab(shared);
  const panels = { files, logins };
  let current = 'files';

  const tabs = TABS.map((tab) =>
    el('button', {
      class: 'safe-tab-button',
      text: tab.label,
      attrs: {
        type: 'button',
        role: 'tab',
        id: `safe-tab-${tab.name}`,
        'aria-controls': `safe-panel-${tab.name}`,
      },
      on: { click: () => select(tab.name) },
    }),
  );
  const panelNodes = TABS.map((tab) =>
    el(
      'div',
      {
        class: 'safe-panel',
        attrs: { role: 'tabpanel', id: `safe-panel-${tab.name}`, 'aria-labelledby': `safe-tab-${tab.name}` },
      },
      panels[tab.name].node,
    ),
  );
  const tabList = el(
    'div',
    { class: 'safe-tabs', attrs: { role: 'tablist', 'aria-label': 'Safe' } },
    ...tabs,
  );
  tabList.addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowLeft' && ev.key !== 'ArrowRight') return;
    ev.preventDefault();
    const at = TABS.findIndex((t) => t.name === current);
    const next = TABS[(at + (ev.key === 'ArrowRight' ? 1 : TABS.length - 1)) % TABS.length].name;
    select(next);
    tabs[TABS.findIndex((t) => t.name === next)].focus();
  });

  function select(name) {
    current = name;
    TABS.forEach((tab, i) => {
      const on = tab.name === name;
      tabs[i].setAttribute('aria-selected', on ? 'true' : 'false');
      tabs[i].tabIndex = on ? 0 : -1;
      panelNodes[i].hidden = !on;
    });
  }
  select('files');

  const node = el(
    'div',
    { class: 'safe-contents-body' },
    banners,
    tabList,
    ...panelNodes,
    buildGenerator(shared).node,
  );

  const onKey = (ev) => {
    // A dialog over the page keeps its keys.
    if (!isFind(ev) || !node.isConnected || document.querySelector('[aria-modal="true"]')) return;
    ev.preventDefault();
    panels[current].focusSearch();
  };
  document.addEventListener('keydown', onKey);
  const stopChanged =
    typeof ctx.listen === 'function'
      ? ctx.listen('safe://changed', () => {
          files.reload();
          logins.reload();
        })
      : () => {};

  host.append(node);
  return () => {
    gone = true;
    document.removeEventListener('keydown', onKey);
    stopChanged?.();
    files.stop();
    logins.stop();
    disposeNotices();
    node.remove();
  };
}
