// Home's checklist "Get started": the first things worth doing, each done by the state it leads
// to. Tasks join with their parts: this build has adding an app, the Safe and the face; the
// vault's first folder joins with its part.
import { rulesOf } from './apps-texts.js';
import { plural } from './texts.js';

export const CHECKLIST_HIDDEN = 'kelvaris.home.checklistHidden';
export const FACE_TESTED = 'kelvaris.home.faceTested';

const COUNT_WORDS = ['No', 'One', 'Two', 'Three', 'Four', 'Five', 'Six', 'Seven', 'Eight', 'Nine'];

// The tasks, in order: [{ id, title, done, page, section }], each opening `page` at `section`.
// safeExists: whether a Safe is set up, from safe_status; the Safe's task joins once it is known.
export function checklistTasks(status, settings, faceTested, safeExists = null) {
  const face =
    status?.faceEnrolled === true
      ? { id: 'face', title: 'Test your face', done: faceTested === true }
      : { id: 'face', title: 'Set up face unlock', done: false };
  const safe =
    typeof safeExists === 'boolean'
      ? [{ id: 'safe', title: 'Set up your Safe', done: safeExists, page: 'safe', section: null }]
      : [];
  return [
    { id: 'apps', title: 'Add an app', done: rulesOf(settings).length > 0, page: 'apps', section: null },
    ...safe,
    { ...face, page: 'settings', section: 'face' },
  ];
}

// What home shows of the checklist: null when it was hidden, when the settings are unknown (what
// is done cannot be told) or when every task is done; else { title, line, ring, tasks } with the
// first open task marked `next`.
export function checklistView(tasks, { hidden, settingsKnown }) {
  if (hidden || !settingsKnown || tasks.every((t) => t.done)) return null;
  const done = tasks.filter((t) => t.done).length;
  const total = tasks.length;
  const next = tasks.findIndex((t) => !t.done);
  const count = COUNT_WORDS[total] ?? String(total);
  return {
    title: 'Get started',
    line: `${count} small ${plural(total, 'step', 'steps')} to get the most out of Kelvaris.`,
    ring: `${done} of ${total} done`,
    share: done / total,
    tasks: tasks.map((t, i) => ({ ...t, next: i === next })),
  };
}
