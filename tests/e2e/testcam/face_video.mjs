// Makes a video for the test camera from the face library's sample picture, as the page's face
// tests make theirs: one of the sample faces, "grey" for a picture without a face, or "poses" for
// the man's large face in the seven poses of an enrolment, one frame each, to be held in turn.
//
//   node tests/e2e/testcam/face_video.mjs enrol|same|strangerA|strangerB|grey|poses OUT.y4m
import { FACES, makeFaceVideo, makeGreyVideo, makePoseVideo } from '../../../web/tests/face-harness.mjs';

const [name, out] = process.argv.slice(2);
const others = ['grey', 'poses'];
if (!out || (!others.includes(name) && !Object.hasOwn(FACES, name))) {
  console.error(`usage: face_video.mjs ${[...Object.keys(FACES), ...others].join('|')} OUT.y4m`);
  process.exit(2);
}
try {
  if (name === 'grey') makeGreyVideo(out);
  else if (name === 'poses') makePoseVideo(out);
  else makeFaceVideo(name, out);
} catch (err) {
  console.error(err.message);
  process.exit(1);
}
