// The home page: how the user is protected right now and the way in Kelvaris asks for. Tiles and
// the checklist of the vault, the Safe, apps and activity join with those parts.
import { el } from '../../lib/dom.js';
import { icon } from './icons.js';
import { formatTime, homeHero } from './texts.js';

// (host, { status, settings }) → dispose
export function buildHomePage(host, ctx, now = Date.now()) {
  const hero = homeHero(ctx.status, ctx.settings, now, formatTime);
  const chips = hero.chips.map((chip) =>
    el('li', { class: `chip chip-${chip.tone}` }, el('span', { class: 'chip-dot', attrs: { 'aria-hidden': 'true' } }), chip.text),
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
  );
  host.append(node);
  return () => node.remove();
}
