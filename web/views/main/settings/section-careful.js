// The settings page's Careful section: what cannot be undone, each asking first.
import { confirmDialog } from '../../../lib/dialog.js';
import { actionRow, section } from './controls.js';
import { sectionInfo } from './rules.js';

const NEW_KEY_LINE =
  'Use it if someone may have seen your key: this laptop stops taking the old one at once. A kit file saved with the old key still opens your files on any computer, so destroy old kit files.';

// (page) → { node }; page.js says what `page` holds.
export function buildCarefulSection({ newKey: keyProtocol, gone }) {
  const newKey = actionRow({
    button: 'Make a new recovery key',
    help: NEW_KEY_LINE,
    danger: true,
    onClick: async () => {
      const yes = await confirmDialog({
        title: 'Make a new recovery key?',
        text: 'This laptop stops taking the old key at once. A kit file saved with the old key still opens everything you locked, on any computer, because your files keep the same vault key — destroy old kit files. You will see the new key once.',
        confirmLabel: 'Make new key',
        danger: true,
      });
      if (!yes) return;
      newKey.button.disabled = true;
      try {
        await keyProtocol.make();
      } finally {
        if (!gone()) newKey.button.disabled = false;
      }
    },
  });

  return { node: section(sectionInfo('careful'), newKey.node) };
}
