// The covers over every display while the session is locked ("?view=cover&challenge=ch-…&primary=1",
// "&primary=0" on all but one): the lock view in cover mode. Only a cover may say its close
// sequence has run, so the call is made here and handed to the lock view.
import { invoke } from '../../lib/bridge.js';
import { buildLockView } from '../lock/view.js';

export function buildCoverView(app, route) {
  return buildLockView(app, {
    challengeId: route.challenge,
    mode: 'cover',
    primary: route.primary,
    onUnlocked: () => {},
    coverDone: () => invoke('cover_done'),
  });
}
