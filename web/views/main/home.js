// The home page: how the user is protected right now and the way in Kelvaris asks for, and the
// Activity tile. The tiles and the checklist of the vault, the Safe and apps join with those parts.
import { el } from '../../lib/dom.js';
import { activityTile } from './activity-texts.js';
import { icon } from './icons.js';
import { formatTime, homeHero } from './texts.js';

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

// (host, { status, settings, invoke, go }) → dispose
export function buildHomePage(host, ctx, now = Date.now()) {
  let gone = false;
  const hero = homeHero(ctx.status, ctx.settings, now, formatTime);
  const chips = hero.chips.map((chip) =>
    el(
      'li',
      { class: `chip chip-${chip.tone}` },
      el('span', { class: 'chip-dot', attrs: { 'aria-hidden': 'true' } }),
      chip.text,
    ),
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
        chips.length > 0 ? el('ul', { class: 'chips' }, ...chips) : null,
      ),
    ),
    el(
      'div',
      { class: 'tiles' },
      activityTileNode(ctx, now, () => gone),
    ),
  );
  host.append(node);
  return () => {
    gone = true;
    node.remove();
  };
}
