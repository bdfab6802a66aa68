// The settings page's Apps section: the apps Kelvaris locks (managed on the Apps page), and how
// Kelvaris fits into the computer.
import { setStartAtLogin } from '../../../lib/dialogs.js';
import { appsSettingsLine } from '../apps-texts.js';
import { actionRow, section, switchRow } from './controls.js';
import { sectionInfo } from './rules.js';

// (page) → { node, draw(settings, status) }; page.js says what `page` holds.
export function buildAppsSection({ saver, go, current, status }) {
  const locked = actionRow({
    title: 'Locked apps',
    button: 'Manage apps',
    help: appsSettingsLine(status(), current()),
    onClick: () => go('apps'),
  });
  const contextMenu = switchRow({
    label: '“Lock with Kelvaris” in the file manager',
    help: 'Adds a right-click entry for files and folders.',
    onChange: (on) => saver.change({ contextMenu: on }),
  });
  const startAtLogin = switchRow({
    label: 'Start at login',
    help: 'Runs quietly in the tray.',
    onChange: (on) => {
      saver.change({ startAtLogin: on });
      setStartAtLogin(on).catch(() => {});
    },
  });

  function draw(s, st) {
    locked.help.textContent = appsSettingsLine(st, s);
    contextMenu.input.checked = s.contextMenu === true;
    startAtLogin.input.checked = s.startAtLogin !== false;
  }

  return { node: section(sectionInfo('apps'), locked.node, contextMenu.node, startAtLogin.node), draw };
}
