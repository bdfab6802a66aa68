// The settings page's Apps section: how Kelvaris fits into the computer. The apps it locks join
// with their feature.
import { setStartAtLogin } from '../../../lib/dialogs.js';
import { section, switchRow } from './controls.js';
import { sectionInfo } from './rules.js';

// (page) → { node, draw(settings) }; page.js says what `page` holds.
export function buildAppsSection({ saver }) {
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

  function draw(s) {
    contextMenu.input.checked = s.contextMenu === true;
    startAtLogin.input.checked = s.startAtLogin !== false;
  }

  return { node: section(sectionInfo('apps'), contextMenu.node, startAtLogin.node), draw };
}
