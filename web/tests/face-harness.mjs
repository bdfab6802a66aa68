// The face harness shared by the face browser test and the frame-time benchmark: still camera
// videos made with ffmpeg from the face library's sample picture, the page served as the program
// serves it (with the library's bundle and models), and headless Chromium whose fake camera shows
// one of the videos.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { pageFile, relativePath, servePage } from './page-server.mjs';

export const SKIP = 77;
const CHROMIUM = '/usr/bin/chromium';
const FFMPEG = '/usr/bin/ffmpeg';
export const WAIT_MS = 240000; // a generous deadline: the first detection compiles shaders on a CPU
const library = fileURLToPath(new URL('../../node_modules/@vladmandic/human/', import.meta.url));

// Regions of the sample picture [width, height, x, y], each scaled to about 260 px and centred in
// a 640 × 480 frame.
export const FACES = {
  enrol: [190, 180, 0, 20], // one man's large face
  same: [106, 106, 107, 281], // his face in the first row of thumbnails
  strangerA: [106, 106, 853, 391],
  strangerB: [106, 106, 960, 391],
};

// Playwright's Chromium, or the reason the run is skipped.
export async function browserOrSkip() {
  for (const [path, what] of [
    [CHROMIUM, 'Debian package chromium'],
    [FFMPEG, 'Debian package ffmpeg'],
    [join(library, 'dist/human.esm.js'), 'npm @vladmandic/human; scripts/setup.sh runs npm ci'],
  ]) {
    if (!existsSync(path)) return { skip: `${path} is missing (${what})` };
  }
  try {
    const { chromium } = await import('playwright-core');
    return { chromium };
  } catch {
    return { skip: 'playwright-core is not installed (scripts/setup.sh runs npm ci)' };
  }
}

const MODELS = ['blazeface', 'facemesh', 'faceres'].flatMap((m) => [`${m}.json`, `${m}.bin`]);

// The page's file for an address, or null. The same page under /broken/ has a models folder
// without "faceres.bin".
function fileFor(urlPath) {
  let rel = relativePath(urlPath);
  if (rel === null) return null;
  let broken = false;
  if (rel.startsWith('broken/')) {
    broken = true;
    rel = rel.slice('broken/'.length);
  }
  if (rel === 'vendor/human.esm.js') return join(library, 'dist/human.esm.js');
  if (rel.startsWith('models/')) {
    const name = rel.slice('models/'.length);
    if (!MODELS.includes(name) || (broken && name === 'faceres.bin')) return null;
    return join(library, 'models', name);
  }
  return pageFile(rel);
}

// A stand-in bridge: a main window before setup, so that the page draws its placeholder and
// defines its self-test, and calls nothing of the face.
function installStub() {
  const answers = { app_status: { setupDone: false, unlocked: false, mainShown: true } };
  const invoke = (cmd) =>
    Object.hasOwn(answers, cmd)
      ? Promise.resolve(JSON.stringify(answers[cmd]))
      : Promise.reject(`Command ${cmd} not found`);
  Object.defineProperty(window, '__kelvarisBridge', {
    value: Object.freeze({ version: 1, invoke, listen: () => () => {} }),
  });
  Object.defineProperty(window, '__kelvarisEmit', { value: () => {} });
}

// Two seconds of still video, 640 × 480 at 10 frames a second, 4:2:0, written to `out` as Y4M.
function makeVideo(out, filter, input) {
  const made = spawnSync(FFMPEG, [
    '-loglevel',
    'error',
    '-y',
    ...input,
    '-vf',
    filter,
    '-t',
    '2',
    '-pix_fmt',
    'yuv420p',
    out,
  ]);
  if (made.status !== 0) throw new Error(`ffmpeg could not make ${out}: ${made.stderr}`);
  return out;
}

// The sample picture as a still video at 10 frames a second, for ffmpeg.
const PICTURE = () => [
  '-loop',
  '1',
  '-framerate',
  '10',
  '-i',
  join(library, 'assets/screenshot-facematch.jpg'),
];
const crop = (name) => {
  const [w, h, x, y] = FACES[name];
  return `crop=${w}:${h}:${x}:${y}`;
};
const CENTRED = 'pad=640:480:(ow-iw)/2:(oh-ih)/2:gray';

// The video of one of FACES; the browsers' fake cameras and the program's test camera play it.
export function makeFaceVideo(name, out) {
  return makeVideo(out, `${crop(name)},scale=-2:260,${CENTRED}`, PICTURE());
}

// The man's large face as a user takes the enrolment's seven prompts (lib/face/measures.js), one
// frame each, for the test camera to hold (tests/e2e/testcam/README.md). The turns and tilts are
// the picture seen at a slant: the page measures each about 0.1 rad from his straight face (yaw
// -0.13, pitch 0.19), the largest 0.23, inside the 0.3 rad it allows a face that should look
// straight at it, so that no prompt refuses the pose of the prompt before it, however late a test
// moves the camera on.
const SLANT = 0.2;
const slanted = (corners) => `pad=iw+120:ih+120:60:60:gray,perspective=${corners}:sense=destination`;
export const POSES = Object.freeze([
  ['straight', 'scale=-2:260'],
  ['turned to his left', `scale=-2:260,${slanted(`0:0:W:H*${SLANT}:0:H:W:H*(1-${SLANT})`)}`],
  ['turned to his right', `scale=-2:260,${slanted(`0:H*${SLANT}:W:0:0:H*(1-${SLANT}):W:H`)}`],
  ['chin up', `scale=-2:260,${slanted(`W*${SLANT}:0:W*(1-${SLANT}):0:0:H:W:H`)}`],
  ['chin down', `scale=-2:260,${slanted(`0:0:W:0:W*${SLANT}:H:W*(1-${SLANT}):H`)}`],
  ['closer', 'scale=-2:320'],
  ['straight again', 'scale=-2:260'],
]);

export function makePoseVideo(out) {
  const frames = mkdtempSync(join(tmpdir(), 'kelvaris-poses-'));
  try {
    POSES.forEach(([, filter], i) => {
      const made = spawnSync(FFMPEG, [
        '-loglevel',
        'error',
        '-y',
        ...PICTURE(),
        '-vf',
        `${crop('enrol')},${filter},${CENTRED},setsar=1`,
        '-frames:v',
        '1',
        join(frames, `${i + 1}.png`),
      ]);
      if (made.status !== 0) throw new Error(`ffmpeg could not make the pose ${POSES[i][0]}: ${made.stderr}`);
    });
    return makeVideo(out, 'format=yuv420p', ['-framerate', '10', '-i', join(frames, '%d.png')]);
  } finally {
    rmSync(frames, { recursive: true, force: true });
  }
}

export const makeGreyVideo = (out) =>
  makeVideo(out, 'format=yuv420p', ['-f', 'lavfi', '-i', 'color=c=gray:s=640x480:r=10']);

// Serves the page on 127.0.0.1 and makes videos in a temporary folder; close() removes both.
export async function startHarness(chromium) {
  const work = mkdtempSync(join(tmpdir(), 'kelvaris-face-'));
  const server = await servePage(fileFor);
  const { base } = server;

  return {
    base,
    faceVideo: (name) => makeFaceVideo(name, join(work, `${name}.y4m`)),
    greyVideo: () => makeGreyVideo(join(work, 'grey.y4m')),

    // Starts a browser whose camera shows `videoFile` and hands `use` a session in it: `open(pagePath,
    // { init, before })` opens a page whose init script is `init` (the stand-in bridge unless given),
    // after `before(page)` (for bindings), and `problems`, the script errors and refused files of
    // every page (but for a missing faceres.bin). The browser is closed when `use` settles.
    async withBrowser(videoFile, use) {
      const browser = await chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        timeout: WAIT_MS,
        args: [
          '--no-sandbox',
          '--disable-quic',
          '--no-first-run',
          '--disable-background-networking',
          '--disable-component-update',
          '--disable-sync',
          '--use-fake-ui-for-media-stream',
          '--use-fake-device-for-media-stream',
          `--use-file-for-fake-video-capture=${videoFile}`,
          '--use-angle=swiftshader',
          '--enable-unsafe-swiftshader',
          '--ignore-gpu-blocklist',
        ],
      });
      const problems = [];
      try {
        const ctx = await browser.newContext({ permissions: ['camera'] });
        ctx.setDefaultTimeout(WAIT_MS);
        const open = async (pagePath, { init = installStub, before } = {}) => {
          const page = await ctx.newPage();
          page.on('pageerror', (err) => problems.push(err.message));
          page.on('console', (msg) => {
            if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource'))
              problems.push(msg.text());
          });
          page.on('response', (res) => {
            const path = new URL(res.url()).pathname;
            if (res.status() >= 400 && path !== '/favicon.ico' && !path.endsWith('/models/faceres.bin'))
              problems.push(`${path}: ${res.status()}`);
          });
          await page.addInitScript(init);
          if (before) await before(page);
          await page.goto(`${base}${pagePath}`);
          return page;
        };
        return await use({ open, problems });
      } finally {
        await browser.close().catch(() => {});
      }
    },

    // Starts a browser whose camera shows `videoFile`, opens `pagePath` with the stand-in bridge,
    // evaluates `work(arg)` in the page and closes the browser. Script errors and refused files
    // (but for a missing faceres.bin) are given as `problems`.
    async inBrowser(videoFile, pagePath, work, arg) {
      return this.withBrowser(videoFile, async ({ open, problems }) => {
        const page = await open(pagePath);
        await page.waitForFunction(() => typeof window.__kelvarisSelftest === 'function');
        const answer = await page.evaluate(work, arg);
        return { answer, problems };
      });
    },

    close() {
      server.close();
      rmSync(work, { recursive: true, force: true });
    },
  };
}
