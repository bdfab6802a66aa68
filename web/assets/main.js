// The page module: picks the view of this window from its address and starts it.
import { emitTo, errorText, invoke, listen } from './bridge.js';
import { closers } from './closers.js';
import { createMainController } from './controller.js';
import { isTextField } from './dom.js';
import { parseRoute, resolveView, VIEWS } from './router.js';
import { failureScreen, placeholderScreen } from './screens.js';
import { installSelftest } from './selftest.js';
import { mainShortcut } from './shortcuts.js';
import { createShownState } from './shown.js';
import { toast } from './toasts.js';

const app = document.getElementById('app');

// The page's own context menu is of no use outside text fields.
document.addEventListener('contextmenu', (ev) => {
  if (!isTextField(ev.target)) ev.preventDefault();
});

const showError = (err) => toast(errorText(err), { kind: 'err' });

const SHORTCUT_ACTIONS = {
  hide: () => invoke('hide_main').catch(showError),
  lock: () => invoke('lock_now').catch(showError),
  settings: () => emitTo('main', 'ui://navigate', 'settings').catch(() => {}),
};

function startMain() {
  const shown = createShownState();
  // The setup wizard, lock view and shell join here as they are built; until then the controller
  // draws a placeholder in their place.
  const views = {};
  const controller = createMainController({
    invoke,
    listen,
    closers,
    shown,
    views,
    screens: {
      placeholder: (kind, status) => placeholderScreen(app, kind, status),
      failure: (text) => failureScreen(app, text),
      isEmpty: () => app.children.length === 0,
    },
  });

  document.addEventListener('keydown', (ev) => {
    const action = mainShortcut(ev, { shellShowing: controller.screen === 'shell' });
    if (!action) return;
    ev.preventDefault();
    SHORTCUT_ACTIONS[action]();
  });

  // The face-analysis models check joins with face capture.
  installSelftest(window, null);
  controller.start();
}

// The views this build has; the others show a plain placeholder.
const builders = {
  [VIEWS.main]: startMain,
};

const route = parseRoute(window.location.search);
const lockWindow = route.view === VIEWS.cover || route.view === VIEWS.applock;
resolveView(route, builders, () => placeholderScreen(app, lockWindow ? 'lockview' : 'view', null))(route);
