// The open Safe's logins tab: the search, each login with its password shown only while a button
// is held, the copy buttons, the current two-factor code with its seconds, and the editor.
import { clear, el } from '../../../lib/dom.js';
import { COPY_TOASTS, CONTENTS_TEXTS as T, rowNames, showMoreText } from './contents-texts.js';
import {
  bindSearchBox,
  createCodeClock,
  createListSearch,
  createPager,
  isLockedError,
} from './list-logic.js';
import { openLoginEditor } from './login-editor.js';

// The password of a login while its button is held: asked when the press starts, shown until
// it ends; an answer that comes after the release is dropped.
function holdToShow(login, ctx, shownText) {
  const button = el('button', {
    class: 'btn safe-row-action safe-hold',
    text: T.holdToShow,
    attrs: { type: 'button', 'aria-label': rowNames.reveal(login.title) },
  });
  let press = 0;
  let held = false;
  const start = async () => {
    if (held) return;
    held = true;
    press += 1;
    const mine = press;
    try {
      const password = await ctx.invoke('safe_login_reveal', { id: login.id });
      if (held && mine === press && !ctx.gone()) {
        shownText.textContent = String(password ?? '');
        shownText.hidden = false;
      }
    } catch (err) {
      const text = ctx.errorText(err);
      if (isLockedError(text)) ctx.locked();
      else ctx.toast(text, { kind: 'err' });
    }
  };
  const end = () => {
    held = false;
    press += 1;
    shownText.textContent = '';
    shownText.hidden = true;
  };
  button.addEventListener('pointerdown', (ev) => {
    if (ev.button === 0) start();
  });
  for (const type of ['pointerup', 'pointerleave', 'pointercancel', 'blur'])
    button.addEventListener(type, end);
  button.addEventListener('keydown', (ev) => {
    if ((ev.key === ' ' || ev.key === 'Enter') && !ev.repeat) {
      ev.preventDefault();
      start();
    }
  });
  button.addEventListener('keyup', (ev) => {
    if (ev.key === ' ' || ev.key === 'Enter') end();
  });
  return button;
}

async function copyField(login, field, ctx) {
  try {
    await ctx.invoke('safe_login_copy', { id: login.id, field });
    ctx.toast(COPY_TOASTS[field], { kind: 'ok' });
  } catch (err) {
    const text = ctx.errorText(err);
    if (isLockedError(text)) ctx.locked();
    else ctx.toast(text, { kind: 'err' });
  }
}

function loginRow(login, ctx, codeNodes) {
  const title = String(login.title ?? '');
  const shown = el('span', { class: 'safe-password', attrs: { hidden: true } });
  const copy = (field, text, name) =>
    el('button', {
      class: 'btn safe-row-action',
      text,
      attrs: { type: 'button', 'aria-label': name },
      on: { click: () => copyField(login, field, ctx) },
    });
  const actions = [
    copy('username', T.copyUser, rowNames.copyUser(title)),
    copy('password', T.copyPassword, rowNames.copyPassword(title)),
    holdToShow(login, ctx, shown),
  ];
  let codeBox = null;
  if (login.hasTotp === true) {
    const code = el('span', {
      class: 'safe-code',
      attrs: { role: 'status', 'aria-live': 'off', 'aria-label': rowNames.code(title) },
    });
    const seconds = el('span', { class: 'safe-code-seconds', attrs: { 'aria-hidden': 'true' } });
    codeNodes.set(login.id, { code, seconds });
    codeBox = el('span', { class: 'safe-code-box' }, code, seconds);
    actions.push(copy('totp', T.copyCode, rowNames.copyCode(title)));
  }
  actions.push(
    el('button', {
      class: 'btn safe-row-action',
      text: T.editLogin,
      attrs: { type: 'button', 'aria-label': rowNames.edit(title) },
      on: { click: () => ctx.edit(login.id) },
    }),
  );
  const sub = [login.username, login.url].filter((t) => typeof t === 'string' && t !== '').join(' · ');
  return el(
    'li',
    { class: 'safe-row safe-row-login', attrs: { 'data-id': login.id } },
    el(
      'div',
      { class: 'safe-row-text' },
      el('span', { class: 'safe-row-name', text: title }),
      el('span', { class: 'safe-row-line', text: sub }),
      shown,
    ),
    codeBox,
    el('div', { class: 'safe-row-actions' }, ...actions),
  );
}

// ({ invoke, toast, errorText, locked(), gone() }) → { node, reload(), focusSearch(), stop() }
export function buildLoginsTab(ctx) {
  const pager = createPager();
  const codeNodes = new Map();
  let logins = [];
  let query = '';

  const clock = createCodeClock({
    fetch: (id) => ctx.invoke('safe_login_totp', { id }),
    draw: (id, state) => {
      const nodes = codeNodes.get(id);
      if (!nodes) return;
      if (state.error !== undefined) {
        nodes.code.textContent = '';
        nodes.seconds.textContent = state.error;
        return;
      }
      if (nodes.code.textContent !== state.code) nodes.code.textContent = state.code;
      nodes.seconds.textContent = `${state.secondsLeft} s`;
    },
    failed: (text) => {
      if (isLockedError(text)) ctx.locked();
    },
  });

  const rowCtx = { ...ctx, edit: (id) => edit(id) };
  const add = el('button', {
    class: 'btn btn-primary',
    text: T.addLogin,
    attrs: { type: 'button' },
    on: { click: () => edit(null) },
  });
  const search = el('input', {
    class: 'safe-search',
    attrs: { type: 'search', placeholder: T.searchLogins, 'aria-label': T.searchLogins, spellcheck: 'false' },
  });
  const list = el('ul', { class: 'safe-list', attrs: { 'aria-label': T.loginsTab } });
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
  const node = el(
    'div',
    { class: 'safe-tab safe-tab-logins' },
    el('div', { class: 'safe-tab-head' }, search, add),
    el('p', { class: 'safe-clip-note', text: T.clipboardNote }),
    failure,
    list,
    empty,
    more,
  );

  const loader = createListSearch({
    invoke: ctx.invoke,
    onList: (answer, asked) => {
      if (asked !== query) pager.reset();
      query = asked;
      logins = Array.isArray(answer.logins) ? answer.logins : [];
      failure.hidden = true;
      draw();
    },
    onError: (text) => {
      if (isLockedError(text)) {
        ctx.locked();
        return;
      }
      failure.textContent = text;
      failure.hidden = false;
    },
  });

  function draw() {
    clear(list);
    codeNodes.clear();
    for (const login of pager.visible(logins)) list.append(loginRow(login, rowCtx, codeNodes));
    clock.show([...codeNodes.keys()]);
    const remaining = pager.remaining(logins);
    more.hidden = remaining === 0;
    if (remaining > 0) more.textContent = showMoreText(remaining);
    clear(empty);
    empty.hidden = logins.length > 0;
    if (logins.length === 0) {
      if (query.trim() !== '')
        empty.append(
          el('p', { class: 'safe-empty-title', text: T.nothingMatches }),
          el('p', { class: 'safe-empty-line', text: T.tryAnother }),
        );
      else empty.append(el('p', { class: 'safe-empty-title', text: T.noLogins }));
    }
  }

  function edit(id) {
    openLoginEditor(id, ctx);
  }

  bindSearchBox(search, loader);
  return {
    node,
    reload: () => loader.reload(),
    focusSearch: () => {
      search.focus();
      search.select();
    },
    stop: () => {
      loader.stop();
      clock.stop();
    },
  };
}
