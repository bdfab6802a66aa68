// How camera and model failures are told apart: by the error's name and message, first match wins.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { CameraLost } from '../lib/face/camera.js';
import { cameraFailureKind } from '../lib/face/camera-failure.js';

const domError = (name, message) => ({ name, message });

describe('camera failure kinds', () => {
  const cases = [
    ['permission refused', domError('NotAllowedError', 'Permission denied'), 'denied'],
    ['refused by policy', domError('SecurityError', 'The request is not allowed'), 'denied'],
    [
      'a refusal whose message also says busy: denied comes first',
      'Permission denied: device busy',
      'denied',
    ],
    ['another app holds it', domError('NotReadableError', 'Could not start video source'), 'busy'],
    ['a track that would not start', domError('AbortError', 'TrackStartError'), 'busy'],
    ['in use, in plain words', 'The device is in use', 'busy'],
    ['no camera', domError('NotFoundError', 'Requested device not found'), 'none'],
    ['no camera, old name', domError('DevicesNotFoundError', ''), 'none'],
    ['no mode that fits', domError('OverconstrainedError', 'Constraints could not be satisfied'), 'none'],
    ['unplugged meanwhile', new CameraLost(), 'none'],
    ['models missing', new Error("Face models couldn't load (faceres)"), 'models'],
    ['models stuck', new Error('The face models stopped answering (no result in 20 s)'), 'models'],
    ['graphics reset', 'The face models lost their WebGL context (the graphics card was reset)', 'models'],
    ['anything else', domError('AbortError', 'Timeout starting video source'), 'other'],
    ['nothing at all', undefined, 'other'],
  ];
  for (const [name, err, want] of cases) it(name, () => assert.equal(cameraFailureKind(err), want));
});
