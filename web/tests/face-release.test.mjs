// What the face module gives back when the page is done with the camera: every track stops at
// once; a while after the last camera closed, each model is disposed once, the engine frees its
// back end and the WebGL context is let go; a later use loads everything again. On a stand-in for
// the library (fake-human.mjs), a fake camera and node's fake timers.
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { after, afterEach, before, beforeEach, describe, it, mock } from 'node:test';

// The library's bundle (vendor/, made by the build) is the stand-in here.
const fakeLibrary = new URL('./fake-human.mjs', import.meta.url).href;
register(
  `data:text/javascript,${encodeURIComponent(`
export async function resolve(specifier, context, next) {
  if (specifier.endsWith('/vendor/human.esm.js')) return { url: ${JSON.stringify(fakeLibrary)}, shortCircuit: true };
  return next(specifier, context);
}`)}`,
);

const { record } = await import('./fake-human.mjs');
const face = await import('../lib/face/face.js');
const models = await import('../lib/face/models.js');
const { camerasInUse } = await import('../lib/face/camera.js');

// The contexts the page makes for the back end.
const pageContexts = [];
globalThis.document = {
  baseURI: 'kelvaris://app/',
  createElement: () => ({
    getContext: () => {
      const gl = { lost: false, isContextLost: () => gl.lost };
      gl.getExtension = (name) =>
        name === 'WEBGL_lose_context' ? { loseContext: () => (gl.lost = true) } : null;
      pageContexts.push(gl);
      return gl;
    },
  }),
};

// A camera whose stream has one video track; `refuse` makes the next one fail to open, and while
// `asking` is a promise, a camera opens only once it resolves.
let refuse = null;
let asking = null;
globalThis.navigator = {
  mediaDevices: {
    getUserMedia: async () => {
      await asking;
      if (refuse) throw refuse;
      const track = { readyState: 'live', stop: () => (track.readyState = 'ended') };
      return { getTracks: () => [track], getVideoTracks: () => [track] };
    },
  },
};
const video = () => ({
  srcObject: null,
  paused: false,
  setAttribute() {},
  play: async () => {},
  pause() {
    this.paused = true;
  },
});
const open = () => face.openCamera(video());
const live = (camera) => camera.stream.getTracks().filter((t) => t.readyState === 'live').length;

// Lets the promises settle that a timer's callback started.
const settle = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

const disposedCounts = (list) => list.map((m) => m.disposed);

describe('face release', () => {
  let cameras;
  let openGate;
  // Holds every detection until openGate().
  const closeGate = () => {
    record.gate = new Promise((resolve) => {
      openGate = resolve;
    });
  };
  // Once for all: node's fake timers stop firing when enabled again after a reset.
  before(() => mock.timers.enable({ apis: ['setTimeout'] }));
  after(() => mock.timers.reset());
  beforeEach(() => {
    cameras = [];
    refuse = null;
    asking = null;
    record.missing.clear();
    record.gate = null;
    openGate = () => {};
  });
  afterEach(async () => {
    openGate();
    for (const camera of cameras) face.teardown(camera);
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    await models.releaseModels();
  });

  it('stops every track at once and releases the models once the last camera has been closed a while', async () => {
    cameras = [await open(), await open()];
    const full = await face.initFaceModels();
    const eyes = await face.initEyeModels();
    const held = [
      ...new Set([...Object.values(full.human.models.models), ...Object.values(eyes.human.models.models)]),
    ];
    assert.deepEqual(held.map((m) => m.name).sort(), ['blazeface', 'facemesh', 'faceres']);
    const backend = full.human.tf.engine().registry.webgl;
    assert.equal(backend.gpgpu.gl, pageContexts.at(-1), 'the back end draws on the context the page made');

    face.teardown(cameras[0]);
    assert.equal(live(cameras[0]), 0);
    assert.equal(cameras[0].video.srcObject, null);
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    assert.deepEqual(disposedCounts(held), [0, 0, 0], 'another camera is still open');

    face.teardown(cameras[1]);
    assert.equal(live(cameras[1]), 0);
    assert.equal(camerasInUse(), 0);
    mock.timers.tick(face.RELEASE_AFTER_MS - 1);
    await settle();
    assert.deepEqual(disposedCounts(held), [0, 0, 0]);
    mock.timers.tick(1);
    await settle();
    assert.deepEqual(disposedCounts(held), [1, 1, 1], 'each model is disposed once, shared or not');
    assert.ok(
      held.every((m) => m.artifacts === undefined && m.executor === undefined),
      'the weights as loaded go too',
    );
    assert.ok(backend.disposed);
    assert.deepEqual(Object.keys(full.human.tf.engine().registry), ['cpu'], 'no WebGL back end is left');
    assert.ok(pageContexts.at(-1).lost, 'the context is given up');
    assert.equal(record.contexts[2], null, 'the back end keeps no context for the next one');
    assert.equal(full.human.env.initial, true, 'the next load starts afresh');
  });

  it('loads the models and a back end anew after a release', async () => {
    cameras = [await open()];
    const before = await face.initFaceModels();
    face.teardown(cameras[0]);
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    assert.ok(Object.values(before.human.models.models).every((m) => m === null));

    cameras = [await open()];
    const after = await face.initFaceModels();
    assert.notEqual(after, before);
    assert.ok(Object.values(after.human.models.models).every((m) => m && m.disposed === 0));
    assert.notEqual(after.human.tf.engine().registry.webgl, undefined);
    assert.equal(after.human.tf.engine().registry.webgl.gpgpu.gl, pageContexts.at(-1));
    assert.equal(pageContexts.at(-1).lost, false);
    const result = await models.detectWithLimit(after, {});
    assert.deepEqual(result, { face: [] });
  });

  it('keeps the models for a camera opened, or still opening, when the wait is over', async () => {
    cameras = [await open()];
    const first = await face.initFaceModels();
    face.teardown(cameras[0]);
    mock.timers.tick(face.RELEASE_AFTER_MS / 2);
    cameras = [await open()];
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    assert.equal(await face.initFaceModels(), first);

    face.teardown(cameras[0]);
    let grant;
    asking = new Promise((resolve) => {
      grant = resolve;
    });
    const opening = open();
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    asking = null;
    grant();
    cameras = [await opening];
    assert.equal(await face.initFaceModels(), first);
  });

  it('counts no camera that failed to open, and loads nothing to release nothing', async () => {
    cameras = [await open()];
    const full = await face.initFaceModels();
    face.teardown(cameras[0]);
    refuse = Object.assign(new Error('Requested device not found'), { name: 'NotFoundError' });
    await assert.rejects(open(), /Requested device not found/);
    assert.equal(camerasInUse(), 0);
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    assert.ok(
      Object.values(full.human.models.models).every((m) => m === null),
      'released on time',
    );

    const made = record.instances.length;
    face.teardown(null);
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    assert.equal(record.instances.length, made, 'no library instance is made to release nothing');
  });

  it('loads afresh for a caller whose set was still loading when the release began', async () => {
    cameras = [await open()];
    const loading = face.initFaceModels();
    const releasing = models.releaseModels();
    const got = await loading;
    await releasing;
    assert.equal(got.released, false);
    assert.deepEqual(await models.detectWithLimit(got, {}), { face: [] });
  });

  it('waits for a detection under way; the released set refuses to detect', async () => {
    cameras = [await open()];
    const full = await face.initFaceModels();
    closeGate();
    const detecting = models.detectWithLimit(full, {});
    const releasing = models.releaseModels();
    // Asked for meanwhile: loaded once the release is done, never the set being released.
    const next = face.initFaceModels();
    await settle();
    assert.ok(
      Object.values(full.human.models.models).every((m) => m.disposed === 0),
      'not while it detects',
    );
    openGate();
    assert.deepEqual(await detecting, { face: [] });
    await releasing;
    assert.ok(Object.values(full.human.models.models).every((m) => m === null));
    await assert.rejects(models.detectWithLimit(full, {}), { name: 'FaceModelsFailed', afterLoad: true });
    const fresh = await next;
    assert.notEqual(fresh, full);
    assert.ok(
      Object.values(fresh.human.models.models).every((m) => m && m.disposed === 0),
      'models of its own',
    );
    assert.deepEqual(await models.detectWithLimit(fresh, {}), { face: [] });
  });

  it('disposes what a failed load did load, and tries again on the next use', async () => {
    cameras = [await open()];
    record.missing.add('faceres');
    const before = record.models.length;
    await assert.rejects(face.initFaceModels(), {
      name: 'FaceModelsFailed',
      message: "Face models couldn't load (faceres)",
    });
    // Loaded twice (the second time afresh after the miss): the engine's reset frees the first
    // try's tensors, the instance holds the second's.
    const partial = record.models.slice(before);
    assert.deepEqual(
      partial.map((m) => m.name),
      ['blazeface', 'facemesh', 'blazeface', 'facemesh'],
    );
    const resets = record.resets;
    face.teardown(cameras[0]);
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    assert.deepEqual(disposedCounts(partial.slice(2)), [1, 1]);
    assert.equal(record.resets, resets + 1);

    record.missing.clear();
    cameras = [await open()];
    const full = await face.initFaceModels();
    assert.deepEqual(Object.keys(full.human.models.models).sort(), ['blazeface', 'facemesh', 'faceres']);
  });

  it('after a lost context releases every set and loads anew', async () => {
    cameras = [await open()];
    const full = await face.initFaceModels();
    const held = Object.values(full.human.models.models);
    pageContexts.at(-1).lost = true;
    await assert.rejects(models.detectWithLimit(full, {}), {
      name: 'FaceModelsFailed',
      message: /lost their WebGL context/,
    });
    const fresh = await face.initFaceModels();
    assert.notEqual(fresh, full);
    assert.deepEqual(disposedCounts(held), [1, 1, 1]);
    assert.equal(fresh.human.tf.engine().registry.webgl.gpgpu.gl.lost, false);
  });

  it("lets the self-test's models go unless a camera is open", async () => {
    const report = await face.selftestModels();
    assert.match(
      report,
      /^models OK in \d+ ms from kelvaris:\/\/app\/models\/ \[blazeface, facemesh, faceres\] backend=webgl$/,
    );
    const loaded = await face.initFaceModels();
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    assert.ok(
      Object.values(loaded.human.models.models).every((m) => m === null),
      'released',
    );

    cameras = [await open()];
    await face.selftestModels();
    const kept = await face.initFaceModels();
    mock.timers.tick(face.RELEASE_AFTER_MS);
    await settle();
    assert.ok(
      Object.values(kept.human.models.models).every((m) => m && m.disposed === 0),
      'kept for the camera',
    );
  });
});
