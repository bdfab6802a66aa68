// An app's picture in the Apps page and its picker: its icon when the core gave one, else its
// initials on a colour of its own (the hue from its name, set as a custom property the style
// sheet reads, since the page's policy allows no inline style).
import { el } from '../../lib/dom.js';
import { appName, initials, nameHue } from './apps-texts.js';

export function appAvatar(app, icon = null) {
  if (icon) return el('img', { class: 'app-avatar app-icon', attrs: { src: icon, alt: '' } });
  const name = appName(app);
  const node = el('span', {
    class: 'app-avatar app-initials',
    text: initials(name),
    attrs: { 'aria-hidden': 'true' },
  });
  node.style.setProperty('--app-hue', String(nameHue(name)));
  return node;
}
