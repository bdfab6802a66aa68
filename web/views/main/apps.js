// The Apps page: the apps Kelvaris asks for the way in before they open, each with its switch and
// its remove button, the apps the core could not lock, the picker that adds one, and what app lock
// cannot do. The actions are in apps-actions.js, the texts in apps-texts.js.
import { clear, el } from '../../lib/dom.js';
import { toast } from '../../lib/toasts.js';
import { createAppsActions, createIconLoader } from './apps-actions.js';
import { appAvatar } from './apps-avatar.js';
import { openAppPicker } from './apps-picker.js';
import {
  appName,
  appsHead,
  emptyApps,
  FLASH_MS,
  isOn,
  LIMITS,
  lockWarnings,
  pickerLine,
  removeLabel,
  ruleLine,
  rulesOf,
  switchLabel,
} from './apps-texts.js';
import { icon } from './icons.js';
import { formatTime } from './texts.js';

const hasRecord = (settings) => settings !== null && typeof settings === 'object';

// (host, { status, settings, invoke, save, refresh, shell, showError }) → Promise<dispose>
//   shell() is the shell's current { status, settings }; the page draws from it, so that what a
//   save answered shows at once.
export async function buildAppsPage(host, ctx, clock = () => Date.now()) {
  let gone = false;
  let picker = null;
  let flashId = null;
  let flashTimer = null;
  // Without the record nothing is edited: the page asks for it once more.
  if (!hasRecord(ctx.shell().settings)) await ctx.refresh();

  const state = () => ctx.shell();
  const lead = el('p', { class: 'page-lead' });
  const addButton = el('button', {
    class: 'btn btn-primary apps-add',
    text: 'Add an app',
    attrs: { type: 'button' },
  });
  const warnings = el('div', { class: 'apps-warnings' });
  const body = el('div', { class: 'apps-body' });
  const node = el(
    'section',
    { class: 'page page-apps', attrs: { 'aria-labelledby': 'apps-title' } },
    el(
      'header',
      { class: 'page-head apps-head' },
      el('div', {}, el('h1', { class: 'page-title', text: 'Apps', attrs: { id: 'apps-title' } }), lead),
      addButton,
    ),
    warnings,
    body,
    el(
      'details',
      { class: 'apps-limits' },
      el('summary', { text: LIMITS.title }),
      el('ul', {}, ...LIMITS.lines.map((text) => el('li', { text }))),
    ),
  );

  // Rows showing initials wait here for their icon.
  const waiting = new Map(); // path → the initials elements drawn for it
  const icons = createIconLoader({
    fetch: (path) => ctx.invoke('app_icon', { path }),
    loaded: (path, src) => {
      for (const initials of waiting.get(path) ?? []) {
        if (initials.isConnected) initials.replaceWith(appAvatar({ path }, src));
      }
      waiting.delete(path);
    },
  });

  const actions = createAppsActions({
    invoke: ctx.invoke,
    save: ctx.save,
    shell: state,
    toast,
    changed: () => {
      if (!gone) draw();
    },
    added: (id) => {
      if (gone) return;
      flashId = id;
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => {
        flashId = null;
        for (const row of body.querySelectorAll('.app-row-new')) row.classList.remove('app-row-new');
      }, FLASH_MS);
      draw();
    },
  });

  function openPicker() {
    if (picker || !hasRecord(state().settings)) return;
    const { status, settings } = state();
    picker = openAppPicker({
      invoke: ctx.invoke,
      line: pickerLine(status, settings),
      rules: () => rulesOf(state().settings),
      icon: (path) => icons.get(path),
      choose: (path) => actions.add(path),
    });
    const opened = picker;
    opened.closed.then(() => {
      if (picker === opened) picker = null;
    });
  }

  function avatarOf(rule) {
    const loaded = icons.get(rule.path);
    if (loaded) return appAvatar(rule, loaded);
    const initials = appAvatar(rule);
    if (typeof rule.path === 'string' && rule.path !== '') {
      waiting.set(rule.path, [...(waiting.get(rule.path) ?? []), initials]);
      icons.want(rule.path);
    }
    return initials;
  }

  function row(rule, status, settings, now) {
    const toggle = el('input', {
      class: 'switch',
      attrs: { type: 'checkbox', role: 'switch', 'aria-label': switchLabel(rule) },
    });
    toggle.checked = isOn(rule);
    toggle.addEventListener('change', () => actions.setEnabled(rule.id, toggle.checked));
    const remove = el(
      'button',
      {
        class: 'app-remove',
        attrs: { type: 'button', 'aria-label': removeLabel(rule), title: removeLabel(rule) },
      },
      icon('close', 'app-remove-icon'),
    );
    remove.addEventListener('click', () => {
      remove.disabled = true;
      actions.remove(rule.id);
    });
    const classes = ['app-row'];
    if (!isOn(rule)) classes.push('app-row-off');
    if (flashId !== null && rule.id === flashId) classes.push('app-row-new');
    return el(
      'li',
      { class: classes.join(' '), attrs: { 'data-id': rule.id } },
      avatarOf(rule),
      el(
        'div',
        { class: 'app-text' },
        el('span', { class: 'app-name', text: appName(rule) }),
        el('span', { class: 'app-line', text: ruleLine(rule, status, settings, now, formatTime) }),
      ),
      toggle,
      remove,
    );
  }

  function emptyState(status, settings) {
    const empty = emptyApps(status, settings);
    const add = el('button', { class: 'btn btn-primary', text: 'Add an app', attrs: { type: 'button' } });
    add.addEventListener('click', openPicker);
    return el(
      'div',
      { class: 'apps-empty' },
      el('h2', { class: 'apps-empty-title', text: empty.title }),
      el('p', { class: 'apps-empty-line', text: empty.line }),
      add,
      el(
        'ol',
        { class: 'apps-steps' },
        ...empty.steps.map((step) =>
          el(
            'li',
            { class: 'apps-step' },
            el('span', { class: 'apps-step-title', text: step.title }),
            step.line ? el('span', { class: 'apps-step-line', text: step.line }) : null,
          ),
        ),
      ),
    );
  }

  function draw() {
    const { status, settings } = state();
    const focusedId = document.activeElement?.closest?.('.app-row')?.dataset.id ?? null;
    const focusedSwitch = document.activeElement?.classList?.contains('switch') ?? false;
    lead.textContent = appsHead(status, settings).lead;
    clear(warnings);
    for (const text of lockWarnings(status)) warnings.append(el('p', { class: 'apps-warning', text }));
    clear(body);
    waiting.clear();
    addButton.disabled = !hasRecord(settings);
    if (!hasRecord(settings)) {
      body.append(el('p', { class: 'field-error', text: 'The list of locked apps could not be read.' }));
      return;
    }
    const rules = rulesOf(settings);
    if (rules.length === 0) {
      body.append(emptyState(status, settings));
      return;
    }
    const now = clock();
    const list = el('ul', { class: 'apps-list' }, ...rules.map((rule) => row(rule, status, settings, now)));
    body.append(list);
    // A redraw keeps the focus on the row it was in.
    if (focusedId !== null) {
      const again = [...list.children].find((li) => li.dataset.id === focusedId);
      again?.querySelector(focusedSwitch ? '.switch' : '.app-remove')?.focus();
    }
  }

  addButton.addEventListener('click', openPicker);
  draw();
  host.append(node);

  return () => {
    gone = true;
    clearTimeout(flashTimer);
    icons.stop();
    picker?.close();
    node.remove();
  };
}
