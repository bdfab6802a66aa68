// What kind of trouble a failed camera start or face capture is, told from its text: "denied",
// "busy", "none", "models" or "other". The views choose their words by the kind.

const KINDS = [
  ['denied', ['notallowed', 'permission', 'denied', 'securityerror']],
  ['busy', ['notreadable', 'trackstart', 'in use', 'could not start video source', 'busy']],
  [
    'none',
    [
      'notfound',
      'cameralost',
      'overconstrained',
      'constraint',
      'devicesnotfound',
      'no device',
      'requested device not found',
    ],
  ],
  ['models', ['model', 'fetch', 'load', 'wasm', 'webgl', 'backend']],
];

// The text a failure is judged by: an error's name and message (a camera error's name, such as
// NotAllowedError, often says more than its message), or the text itself.
function failureText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err === 'object') return `${err.name ?? ''}: ${err.message ?? ''}`;
  return String(err ?? '');
}

export function cameraFailureKind(err) {
  const text = failureText(err).toLowerCase();
  for (const [kind, words] of KINDS) {
    if (words.some((word) => text.includes(word))) return kind;
  }
  return 'other';
}
