// The walk-away window's view ("?view=sentinel"). The window is never on screen; it draws an empty
// element only so that the page counts as started.
import { invoke } from '../../lib/bridge.js';
import { el } from '../../lib/dom.js';
import { mountInto } from '../../lib/screens.js';
import { reportPresence } from './presence.js';

export function buildSentinelView(app) {
  const unmount = mountInto(app, el('main', { class: 'sentinel', attrs: { 'aria-hidden': 'true' } }));
  reportPresence(invoke);
  return unmount;
}
