// Keyboard shortcuts of the main window. Only Ctrl on its own counts (no Alt, Shift or Super) and
// held-down repeats are ignored, so a shortcut acts once per press.

export function isPlainCtrl(ev) {
  return Boolean(ev && ev.ctrlKey && !ev.altKey && !ev.shiftKey && !ev.metaKey && !ev.repeat);
}

// The action a key press asks for in the main view: 'settings', 'lock', 'hide' or null.
// `shellShowing` is true while the unlocked shell (not the wizard or the lock screen) is on screen.
export function mainShortcut(ev, { shellShowing }) {
  if (!isPlainCtrl(ev)) return null;
  const key = typeof ev.key === 'string' ? ev.key.toLowerCase() : '';
  if (key === 'w') return 'hide';
  if (!shellShowing) return null;
  if (key === ',') return 'settings';
  if (key === 'l') return 'lock';
  return null;
}
