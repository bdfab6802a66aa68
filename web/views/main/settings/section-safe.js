// The settings page's Safe section: the Safe's state with the one thing to do about it, and the
// facts about how it keeps what it holds.
import { errorText } from '../../../lib/bridge.js';
import { clear } from '../../../lib/dom.js';
import { toast } from '../../../lib/toasts.js';
import { safeState } from '../safe/contents-texts.js';
import { actionRow, infoRow, section } from './controls.js';
import { sectionInfo } from './rules.js';

// What the section says in each state: { title, line, button, action } (action: "lock" or "go").
export const SAFE_SECTION_STATES = Object.freeze({
  open: {
    title: 'Open',
    line: 'Open right now. It locks by itself after 2 minutes without use.',
    button: 'Lock it now',
    action: 'lock',
  },
  locked: {
    title: 'Locked',
    line: 'Set up and locked. Five levels open it: face, code, password, question, toys.',
    button: 'Open the Safe',
    action: 'go',
  },
  none: {
    title: 'Not set up',
    line: 'A separate, stronger place for photos, videos, files and passwords.',
    button: 'Set it up',
    action: 'go',
  },
  unavailable: {
    title: 'Unavailable',
    line: 'The Safe could not be read on this computer.',
    button: null,
    action: null,
  },
});

export const SAFE_FACTS = Object.freeze([
  {
    title: 'Locks by itself',
    line: 'After 2 minutes without use, when the window is minimised, on sleep or screen lock, and on the panic key (Ctrl/Cmd + Alt + L).',
  },
  { title: 'Copied passwords', line: 'Leave the clipboard after 20 seconds if they are still there.' },
  {
    title: 'Intruder photos',
    line: 'Wrong tries at the Safe take a photo too, when “Intruder photo” above is on.',
  },
]);

// (page) → { node, draw(settings, status) }; page.js says what `page` holds.
export function buildSafeSection({ invoke, go, gone }) {
  const stateHost = document.createElement('div');
  stateHost.className = 'set-safe-state';
  let asked = 0;

  function show(state) {
    const texts = SAFE_SECTION_STATES[state];
    clear(stateHost);
    if (!texts.button) {
      stateHost.append(infoRow({ title: texts.title, line: texts.line }).node);
      return;
    }
    const row = actionRow({
      title: texts.title,
      button: texts.button,
      help: texts.line,
      onClick: () => (texts.action === 'lock' ? lockNow(row.button) : go('safe')),
    });
    stateHost.append(row.node);
  }

  async function read() {
    asked += 1;
    const mine = asked;
    let status = null;
    try {
      status = await invoke('safe_status');
    } catch {
      status = null;
    }
    if (mine === asked && !gone()) show(safeState(status));
  }

  async function lockNow(button) {
    button.disabled = true;
    try {
      await invoke('safe_lock');
    } catch (err) {
      toast(errorText(err), { kind: 'err' });
    }
    await read();
  }

  const facts = SAFE_FACTS.map((f) => infoRow(f).node);
  const forgot = actionRow({
    title: 'Forgot a level?',
    button: 'Go to the Safe',
    help: 'Your Safe recovery kit + code + authenticator let you set all five levels again. Start it from the Safe page.',
    onClick: () => go('safe'),
  });
  read();
  return { node: section(sectionInfo('safe'), stateHost, ...facts, forgot.node), draw: () => {} };
}
