// The open Safe's list logic, free of the page: the search that asks safe_list a moment after
// typing stops, the paging of long lists and the two-factor codes counted down between asks.
import { CODE_TICK_MS, PAGE_SIZE, SEARCH_DELAY_MS } from './contents-texts.js';

// A refusal that means the Safe (or the whole app) locked: the page then shows its locked state.
export const isLockedError = (text) => /locked/i.test(String(text ?? ''));

const errorOf = (err) => (typeof err === 'string' ? err : (err?.message ?? String(err)));

// createListSearch({ invoke, onList(list, query), onError(text), timers, delay })
//   type(text): ask again `delay` ms after the last keystroke; now(text): ask at once;
//   reload(): ask again for the current text; stop(). Only the newest question's answer is used.
export function createListSearch({ invoke, onList, onError, timers = globalThis, delay = SEARCH_DELAY_MS }) {
  let query = '';
  let timer = null;
  let asked = 0;
  let stopped = false;

  const cancel = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };

  async function load() {
    cancel();
    asked += 1;
    const mine = asked;
    const text = query;
    let list;
    try {
      list = await invoke('safe_list', { query: text });
    } catch (err) {
      if (!stopped && mine === asked) onError(errorOf(err));
      return;
    }
    if (!stopped && mine === asked) onList(list && typeof list === 'object' ? list : {}, text);
  }

  return {
    get query() {
      return query;
    },
    type(text) {
      query = String(text ?? '');
      cancel();
      timer = timers.setTimeout(() => {
        timer = null;
        load();
      }, delay);
    },
    now(text = query) {
      query = String(text ?? '');
      return load();
    },
    reload: () => load(),
    stop() {
      stopped = true;
      cancel();
    },
  };
}

// How many rows of a list are shown: a page at first, one more page per "Show {} more"; a new
// search starts again at one page.
// Wires a search box to a list search: typing searches after the delay, Escape empties a box that
// holds text and lists everything at once. The first listing starts now.
export function bindSearchBox(input, loader) {
  input.addEventListener('input', () => loader.type(input.value));
  input.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || input.value === '') return;
    ev.preventDefault();
    ev.stopPropagation();
    input.value = '';
    loader.now('');
  });
  loader.now('');
}

export function createPager(size = PAGE_SIZE) {
  let shown = size;
  return {
    visible: (rows) => rows.slice(0, shown),
    remaining: (rows) => Math.max(0, rows.length - shown),
    more() {
      shown += size;
    },
    reset() {
      shown = size;
    },
  };
}

// The current two-factor codes of the logins shown. Each code is asked once with
// safe_login_totp, then its seconds are counted down every tick; when its last second has
// passed it is asked again. createCodeClock({ fetch(id) → TotpCode, draw(id, state), failed(text),
// timers }); state is { code, secondsLeft, period } or { error }.
//   show(ids): the logins whose codes are on the page now (others are forgotten); stop().
export function createCodeClock({
  fetch,
  draw,
  failed = () => {},
  timers = globalThis,
  tick = CODE_TICK_MS,
}) {
  const codes = new Map(); // id → { state, asking }
  let interval = null;
  let stopped = false;

  async function ask(id) {
    const entry = codes.get(id);
    if (!entry || entry.asking) return;
    entry.asking = true;
    let state;
    try {
      const answer = await fetch(id);
      state = {
        code: String(answer?.code ?? ''),
        secondsLeft: Number(answer?.secondsLeft) || 0,
        period: Number(answer?.period) || 0,
      };
    } catch (err) {
      state = { error: errorOf(err) };
    }
    if (stopped || codes.get(id) !== entry) return;
    entry.asking = false;
    entry.state = state;
    draw(id, state);
    if (state.error !== undefined) failed(state.error);
  }

  function onTick() {
    for (const [id, entry] of codes) {
      const state = entry.state;
      if (entry.asking || !state || state.error !== undefined) continue;
      if (state.secondsLeft <= 1) {
        ask(id);
      } else {
        state.secondsLeft -= 1;
        draw(id, state);
      }
    }
  }

  return {
    show(ids) {
      const wanted = new Set(ids);
      for (const id of [...codes.keys()]) if (!wanted.has(id)) codes.delete(id);
      for (const id of wanted) {
        const entry = codes.get(id);
        if (entry?.state && entry.state.error === undefined) {
          draw(id, entry.state);
        } else if (!entry || !entry.asking) {
          codes.set(id, { state: null, asking: false });
          ask(id);
        }
      }
      if (codes.size > 0 && interval === null && !stopped) interval = timers.setInterval(onTick, tick);
      if (codes.size === 0 && interval !== null) {
        timers.clearInterval(interval);
        interval = null;
      }
    },
    stop() {
      stopped = true;
      codes.clear();
      if (interval !== null) timers.clearInterval(interval);
      interval = null;
    },
  };
}
