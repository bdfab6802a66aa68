// The picker "Add an app": the running apps (suggested ones first), a search over their names and
// paths, and "Browse for an app…" for any program file. The arrow keys move from the search field
// through the list; Enter in the field picks the first app that can be picked.
import { errorText } from '../../lib/bridge.js';
import { openModal } from '../../lib/dialog.js';
import { pickPaths } from '../../lib/dialogs.js';
import { clear, el } from '../../lib/dom.js';
import { toast } from '../../lib/toasts.js';
import { appAvatar } from './apps-avatar.js';
import { pickerGroups, pickerStep } from './apps-texts.js';

// Where "Browse" starts: where the system keeps its programs.
export const BROWSE_FROM = '/usr/bin';

// opts: { invoke, line, rules() → the rules now, icon(path) → a loaded icon or null,
//   choose(path): the user picked this path }. Returns { close(), closed (a promise) }.
export function openAppPicker(opts) {
  const modal = openModal({ title: 'Add an app', wide: true });
  const search = el('input', {
    class: 'picker-search',
    attrs: {
      type: 'search',
      placeholder: 'Search by name or path',
      'aria-label': 'Search apps',
      autocomplete: 'off',
      spellcheck: 'false',
    },
  });
  const list = el('div', { class: 'picker-list' });
  const browse = el(
    'button',
    { class: 'picker-item picker-browse', attrs: { type: 'button' } },
    el(
      'span',
      { class: 'picker-text' },
      el('span', { class: 'picker-name', text: 'Browse for an app…' }),
      el('span', {
        class: 'picker-path',
        text: 'Any installed app’s program file, even if it isn’t running',
      }),
    ),
  );
  const cancel = el('button', { class: 'btn', text: 'Cancel', attrs: { type: 'button' } });
  modal.body.append(el('p', { class: 'dialog-text', text: opts.line }), search, list, browse);
  modal.buttons.append(cancel);
  modal.box.classList.add('picker');

  let apps = null; // the answer of list_running_apps, once it came
  let first = null;
  let browsing = false;

  const choose = (path) => {
    modal.close(path);
    opts.choose(path);
  };

  function draw() {
    clear(list);
    if (apps === null) return;
    const view = pickerGroups(apps, search.value, opts.rules());
    first = view.first;
    if (view.groups.length === 0) {
      const none = apps.length === 0 ? 'No apps are running' : 'No running app matches';
      list.append(el('p', { class: 'picker-none', text: none }));
      return;
    }
    for (const group of view.groups) {
      list.append(el('h3', { class: 'picker-group', text: group.title }));
      const items = group.items.map((app) => {
        const button = el(
          'button',
          {
            class: 'picker-item',
            attrs: { type: 'button', title: app.path, disabled: app.locked },
          },
          appAvatar(app, opts.icon(app.path)),
          el(
            'span',
            { class: 'picker-text' },
            el('span', { class: 'picker-name', text: app.name }),
            el('span', { class: 'picker-path', text: app.path }),
          ),
          app.locked ? el('span', { class: 'picker-tag', text: 'Locked' }) : null,
        );
        if (!app.locked) button.addEventListener('click', () => choose(app.path));
        return el('li', {}, button);
      });
      list.append(el('ul', { class: 'picker-items' }, ...items));
    }
  }

  async function browseFiles() {
    if (browsing) return;
    browsing = true;
    try {
      const [path] = await pickPaths({ title: 'Choose an app to lock', startDir: BROWSE_FROM });
      if (path) choose(path);
    } catch (err) {
      toast(errorText(err), { kind: 'err' });
    } finally {
      browsing = false;
    }
  }

  // The entries the arrow keys step through, in order: the apps that can be picked, then Browse.
  const stops = () => [...list.querySelectorAll('.picker-item:not(:disabled)'), browse];
  modal.box.addEventListener('keydown', (ev) => {
    if (ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    if (ev.key === 'Enter' && ev.target === search) {
      ev.preventDefault();
      if (first) choose(first.path);
      return;
    }
    const all = stops();
    const at = ev.target === search ? -1 : all.indexOf(ev.target);
    if (at === -1 && ev.target !== search) return;
    const to = pickerStep(ev.key, at, all.length);
    if (to === null) return;
    ev.preventDefault();
    (to === -1 ? search : all[to]).focus();
  });
  search.addEventListener('input', draw);
  browse.addEventListener('click', browseFiles);
  cancel.addEventListener('click', () => modal.close());

  list.append(el('p', { class: 'picker-none', text: 'Looking for running apps…' }));
  opts.invoke('list_running_apps').then(
    (answer) => {
      apps = Array.isArray(answer) ? answer : [];
      draw();
    },
    (err) => {
      clear(list);
      list.append(el('p', { class: 'field-error', text: errorText(err), attrs: { role: 'alert' } }));
    },
  );
  search.focus();
  return { close: () => modal.close(), closed: modal.closed };
}
