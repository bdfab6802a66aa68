// Makes a video for the test camera from the face library's sample picture, as the page's face
// tests make theirs: one of the sample faces, or "grey" for a picture without a face.
//
//   node tests/e2e/testcam/face_video.mjs enrol|same|strangerA|strangerB|grey OUT.y4m
import { FACES, makeFaceVideo, makeGreyVideo } from '../../../web/tests/face-harness.mjs';

const [name, out] = process.argv.slice(2);
if (!out || (name !== 'grey' && !Object.hasOwn(FACES, name))) {
  console.error(`usage: face_video.mjs ${[...Object.keys(FACES), 'grey'].join('|')} OUT.y4m`);
  process.exit(2);
}
try {
  if (name === 'grey') makeGreyVideo(out);
  else makeFaceVideo(name, out);
} catch (err) {
  console.error(err.message);
  process.exit(1);
}
