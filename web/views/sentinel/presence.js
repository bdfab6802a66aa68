// What the walk-away window tells the core. Without face capture the camera cannot say whether
// someone sits in front of it, so the window reports "error" once and then stays quiet; the core
// counts "error" as a face seen and so never locks for an absence it was not shown.
export function reportPresence(invoke) {
  invoke('presence', { state: 'error' }).catch(() => {});
}
