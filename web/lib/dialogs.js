// The shell's dialogs for the main window's page: the system's file picker and the switch that
// starts the program at login. Both go through the bridge's own shell calls (BRIDGE.md).
import { shellAutostart, shellPick } from './bridge.js';

// Opens the system's file dialog: files (or folders), one (or several), offered through the
// filters [{ name, extensions: ['txt'] }] (extensions without the dot), starting in the absolute
// folder `startDir` when given (else the user's home). Resolves with the chosen paths, empty when
// the user cancelled; rejects with the shell's text when the dialog failed.
export async function pickPaths({ title, filters = [], folders = false, multiple = false, startDir } = {}) {
  const request = {
    title: title ?? '',
    filters: filters.map(({ name, extensions }) => ({ name, extensions })),
    folders: folders === true,
    multiple: multiple === true,
  };
  if (typeof startDir === 'string' && startDir !== '') request.startDir = startDir;
  const answer = await shellPick(request);
  return Array.isArray(answer) ? answer.filter((path) => typeof path === 'string') : [];
}

// Starts the program at login, or no longer does.
export async function setStartAtLogin(enable) {
  await shellAutostart(enable === true);
}
