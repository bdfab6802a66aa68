// The toy grid of the set-up's step 4 and of level 5: the 25 toys in the order given, three
// slots for the picks, "{} of 3 picked" and "Undo". A toy picked again only nudges the slots; a
// fourth pick is ignored.
import { el } from '../../../lib/dom.js';
import { PAGE, SETUP, TOYS } from './texts.js';

const NUDGE_MS = 300;

// toyGrid(picks, order, changed) → { node, redraw(order), dispose() }
//   picks: createToyPicks(); order: ids in grid order; changed(): after a pick or an undo
export function toyGrid(picks, order, changed) {
  const slots = el('div', { class: 'safe-toy-slots', attrs: { 'aria-hidden': 'true' } });
  const count = el('p', { class: 'safe-toy-count', attrs: { role: 'status', 'aria-live': 'polite' } });
  const undo = el('button', { class: 'btn', text: PAGE.undo, attrs: { type: 'button' } });
  const grid = el('div', { class: 'safe-toy-grid', attrs: { role: 'group', 'aria-label': 'Toys' } });
  let nudgeTimer = null;

  const buttons = new Map(
    TOYS.map((toy) => {
      const button = el(
        'button',
        { class: 'safe-toy', attrs: { type: 'button', 'aria-label': toy.name, 'aria-pressed': 'false' } },
        el('img', { class: 'safe-toy-picture', attrs: { src: toy.picture, alt: '', draggable: 'false' } }),
        el('span', { class: 'safe-toy-name', text: toy.name, attrs: { 'aria-hidden': 'true' } }),
      );
      button.addEventListener('click', () => {
        const answer = picks.pick(toy.id);
        if (answer === 'again') nudge();
        if (answer !== 'added') return;
        draw();
        changed();
      });
      return [toy.id, button];
    }),
  );

  function nudge() {
    slots.classList.remove('safe-nudge');
    void slots.offsetWidth; // starts the animation again
    slots.classList.add('safe-nudge');
    clearTimeout(nudgeTimer);
    nudgeTimer = setTimeout(() => slots.classList.remove('safe-nudge'), NUDGE_MS);
  }

  function draw() {
    const chosen = picks.picks;
    slots.replaceChildren(
      ...[0, 1, 2].map((i) => {
        const toy = TOYS[chosen[i]];
        return el(
          'span',
          { class: toy ? 'safe-toy-slot safe-toy-slot-full' : 'safe-toy-slot' },
          toy ? el('img', { attrs: { src: toy.picture, alt: '' } }) : null,
        );
      }),
    );
    count.textContent = SETUP.picked(chosen.length);
    undo.disabled = chosen.length === 0;
    for (const [id, button] of buttons) {
      const at = chosen.indexOf(id);
      button.setAttribute('aria-pressed', at >= 0 ? 'true' : 'false');
      button.dataset.order = at >= 0 ? String(at + 1) : '';
    }
  }

  function redraw(nextOrder) {
    grid.replaceChildren(...nextOrder.map((id) => buttons.get(id)));
    draw();
  }

  undo.addEventListener('click', () => {
    picks.undo();
    draw();
    changed();
  });

  redraw(order);
  const node = el(
    'div',
    { class: 'safe-toys' },
    el('div', { class: 'safe-toy-head' }, slots, count, undo),
    grid,
  );
  return {
    node,
    redraw,
    dispose() {
      clearTimeout(nudgeTimer);
    },
  };
}
