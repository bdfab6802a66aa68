// The page module: picks the view of this window from its address and builds it into "app".
import { isTextField } from './lib/dom.js';
import { parseRoute, resolveView, VIEWS } from './lib/router.js';
import { placeholderScreen } from './lib/screens.js';
import { buildCoverView } from './views/cover/view.js';
import { buildAppLockView } from './views/lock/view.js';
import { buildMainView } from './views/main/view.js';
import { buildSentinelView } from './views/sentinel/view.js';

const app = document.getElementById('app');

// The page's own context menu is of no use outside text fields.
document.addEventListener('contextmenu', (ev) => {
  if (!isTextField(ev.target)) ev.preventDefault();
});

// The views this build has, each (app, route) → dispose; the others show a plain placeholder.
const builders = {
  [VIEWS.main]: buildMainView,
  [VIEWS.cover]: buildCoverView,
  [VIEWS.applock]: buildAppLockView,
  [VIEWS.sentinel]: buildSentinelView,
};

const route = parseRoute(window.location.search);
const lockWindow = route.view === VIEWS.cover || route.view === VIEWS.applock;
const placeholder = () => placeholderScreen(app, lockWindow ? 'lockview' : 'view', null);
resolveView(route, builders, placeholder)(app, route);
