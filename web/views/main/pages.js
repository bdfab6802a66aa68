// The pages of the unlocked shell that this build has, in navigation order, and the keys that
// move between them.
import { isPlainCtrl } from '../../lib/shortcuts.js';

// `digit` is the page's place in the Ctrl+digit order of the full shell (home 1, vault 2, Safe 3,
// apps 4, activity 5, settings 6), so a page keeps its key when the pages before it join.
export const PAGES = Object.freeze([
  Object.freeze({ name: 'home', label: 'Home', digit: 1 }),
  Object.freeze({ name: 'vault', label: 'Vault', digit: 2 }),
  Object.freeze({ name: 'safe', label: 'Safe', digit: 3 }),
  Object.freeze({ name: 'apps', label: 'Apps', digit: 4 }),
  Object.freeze({ name: 'activity', label: 'Activity', digit: 5 }),
  Object.freeze({ name: 'settings', label: 'Settings', digit: 6 }),
  Object.freeze({ name: 'about', label: 'Honest security', digit: null }),
]);

export const isPage = (name, pages = PAGES) => typeof name === 'string' && pages.some((p) => p.name === name);

// The digit of a Ctrl+digit press, from the key or, on layouts where the digit needs Shift (the
// French one gives "&" for the key of 1), from the key's place.
function pressedDigit(ev) {
  if (typeof ev.key === 'string' && /^[1-9]$/.test(ev.key)) return Number(ev.key);
  const m = typeof ev.code === 'string' ? ev.code.match(/^(?:Digit|Numpad)([1-9])$/) : null;
  return m ? Number(m[1]) : null;
}

// The page a key press opens (Ctrl+1 … with no Alt, Shift or Super, repeats ignored), or null.
export function pageForShortcut(ev, pages = PAGES) {
  if (!isPlainCtrl(ev)) return null;
  const digit = pressedDigit(ev);
  if (digit === null) return null;
  const page = pages.find((p) => p.digit === digit);
  return page ? page.name : null;
}

// Where the focus goes in the navigation for a key press on its button `index` of `count`:
// arrows step (and wrap around), Home and End go to the ends; null for any other key.
export function navTarget(ev, index, count) {
  if (count <= 0 || ev.ctrlKey || ev.altKey || ev.metaKey || ev.shiftKey) return null;
  switch (ev.key) {
    case 'ArrowDown':
    case 'ArrowRight':
      return (index + 1) % count;
    case 'ArrowUp':
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
