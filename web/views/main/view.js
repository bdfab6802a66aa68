// The main window's view: the controller that switches between the setup wizard, the lock screen
// and the shell, the window's keyboard shortcuts and the self-test hook.
import { emitTo, errorText, invoke, listen } from '../../lib/bridge.js';
import { closers } from '../../lib/closers.js';
import { failureScreen, placeholderScreen } from '../../lib/screens.js';
import { selftestModels } from '../../lib/face/face.js';
import { installSelftest } from '../../lib/selftest.js';
import { mainShortcut } from '../../lib/shortcuts.js';
import { createShownState } from '../../lib/shown.js';
import { toast } from '../../lib/toasts.js';
import { buildLockView } from '../lock/view.js';
import { createMainController } from './controller.js';
import { buildShellView } from './shell-view.js';
import { buildWizardView } from './wizard/view.js';

const showError = (err) => toast(errorText(err), { kind: 'err' });

const SHORTCUT_ACTIONS = {
  hide: () => invoke('hide_main').catch(showError),
  lock: () => invoke('lock_now').catch(showError),
  settings: () => emitTo('main', 'ui://navigate', 'settings').catch(() => {}),
};

// Builds the main view into `app` and starts it; the returned function takes it down again.
export function buildMainView(app) {
  const shown = createShownState();
  const views = {
    wizard: (ctx) => buildWizardView(app, ctx),
    lock: (ctx) =>
      buildLockView(app, {
        challengeId: ctx.challenge,
        mode: 'main',
        primary: true,
        onUnlocked: ctx.onUnlock,
        shown: ctx.shown,
        hideMain: () => invoke('hide_main'),
        setSessionUnlocked: ctx.setSessionUnlocked,
      }),
    shell: (ctx) => buildShellView(app, ctx),
  };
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

  const onKey = (ev) => {
    const action = mainShortcut(ev, { shellShowing: controller.screen === 'shell' });
    if (!action) return;
    ev.preventDefault();
    SHORTCUT_ACTIONS[action]();
  };
  document.addEventListener('keydown', onKey);

  const uninstallSelftest = installSelftest(window, selftestModels);
  controller.start();

  return () => {
    document.removeEventListener('keydown', onKey);
    uninstallSelftest();
    controller.stop();
  };
}
