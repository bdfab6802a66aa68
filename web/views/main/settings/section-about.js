// The settings page's About section: the version, the "Honest security" page and support.
import { errorText } from '../../../lib/bridge.js';
import { toast } from '../../../lib/toasts.js';
import { versionTexts } from '../texts.js';
import { actionRow, infoRow, section } from './controls.js';
import { sectionInfo } from './rules.js';

// (page) → { node, draw(settings, status) }; page.js says what `page` holds.
export function buildAboutSection({ invoke, go }) {
  const versionRow = infoRow({ name: 'Version' });
  const honest = actionRow({
    title: 'Honest security',
    button: 'Read it',
    help: 'What Kelvaris protects against, and what it does not, in plain words.',
    onClick: () => go('about'),
  });
  const support = actionRow({
    title: 'Help and support',
    button: 'Contact support',
    onClick: async () => {
      try {
        await invoke('open_support');
      } catch (err) {
        toast(errorText(err), { kind: 'err' });
      }
    },
  });

  function draw(s, st) {
    versionRow.title.textContent = versionTexts(st).full;
  }

  return { node: section(sectionInfo('about'), versionRow.node, honest.node, support.node), draw };
}
