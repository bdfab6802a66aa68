// The Protection section's actions, free of the browser: lock everything now, and pause
// protection for a while. A failure is told as an error toast.
import { errorText } from '../../../lib/bridge.js';
import { PAUSE_MINUTES } from '../texts.js';

export const LOCK_SHORTCUT = 'Ctrl+Alt+L';
export const PAUSE_BUTTON = `Pause for ${PAUSE_MINUTES} minutes`;
export const PAUSED_FOR = `Paused for ${PAUSE_MINUTES} minutes`;

// ({ invoke, toast(text, opts), refresh() }) → { lockNow(), pause() }; refresh reads the status
// again and redraws the side bar.
export function createProtectionActions({ invoke, toast, refresh }) {
  const failed = (err) => toast(errorText(err), { kind: 'err' });
  return {
    async lockNow() {
      try {
        await invoke('lock_now');
      } catch (err) {
        failed(err);
      }
    },
    async pause() {
      try {
        await invoke('pause', { minutes: PAUSE_MINUTES });
      } catch (err) {
        failed(err);
        return;
      }
      toast(PAUSED_FOR);
      await refresh();
    },
  };
}
