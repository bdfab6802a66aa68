// The face-analysis library and its three model sets. The library's bundle is built into the
// page at vendor/ (copied from node_modules by the build); the models always come from "models/"
// beside the page, in the window and in tests. Each set is loaded once and shared by the page
// until releaseModels() gives back what the library holds; the next use loads it again.
import { DETECT_LIMIT_MS } from './measures.js';

const LIBRARY_URL = new URL('../../vendor/human.esm.js', import.meta.url).href;

export const modelFolder = () => new URL('models/', document.baseURI).href;

export class FaceModelsFailed extends Error {
  constructor(message, afterLoad = false) {
    super(message);
    this.name = 'FaceModelsFailed';
    this.afterLoad = afterLoad;
  }
}

// The models of each set, by the names the texts use.
const SET_MODELS = Object.freeze({
  full: ['blazeface', 'facemesh', 'faceres'],
  eyes: ['blazeface', 'facemesh'],
  sentinel: ['blazeface'],
});

const OFF = Object.freeze({ enabled: false });

// Every frame is analysed anew (no skipped frames, no result cache); one face, no rotation
// correction; every model but detector, mesh and descriptor off. No picture filter: it would
// draw each frame through a WebGL context of its own, which the page could never let go.
function configFor(set) {
  const models = SET_MODELS[set];
  return {
    backend: 'webgl',
    modelBasePath: modelFolder(),
    cacheModels: false,
    cacheSensitivity: 0,
    warmup: 'none',
    async: true,
    debug: false,
    filter: { enabled: false, equalization: false, flip: false },
    face: {
      enabled: true,
      detector: {
        modelPath: 'blazeface.json',
        minConfidence: set === 'sentinel' ? 0.4 : 0.5,
        maxDetected: 1,
        rotation: false,
        skipFrames: 0,
        skipTime: 0,
        return: false,
      },
      mesh: models.includes('facemesh') ? { enabled: true, modelPath: 'facemesh.json' } : OFF,
      description: models.includes('faceres')
        ? { enabled: true, modelPath: 'faceres.json', skipFrames: 0, skipTime: 0 }
        : OFF,
      iris: OFF,
      emotion: OFF,
      attention: OFF,
      antispoof: OFF,
      liveness: OFF,
      gear: OFF,
    },
    body: OFF,
    hand: OFF,
    object: OFF,
    gesture: OFF,
    segmentation: OFF,
  };
}

let libraryLoad = null;
function library() {
  if (!libraryLoad) {
    libraryLoad = import(LIBRARY_URL).catch((err) => {
      libraryLoad = null;
      throw err;
    });
  }
  return libraryLoad;
}

function missingModels(human, names) {
  const stats = human.models.stats().modelStats;
  return names.filter((name) => !stats.some((s) => s.name === name && s.loaded));
}

// The back end's WebGL context as the back end would make it.
const CONTEXT_ATTRIBUTES = Object.freeze({
  alpha: false,
  antialias: false,
  premultipliedAlpha: false,
  preserveDrawingBuffer: false,
  depth: false,
  stencil: false,
  failIfMajorPerformanceCaveat: true,
});

// A context the back end makes itself stays with the page for good: the back end listens for its
// loss, and the web engine keeps a context with such a listener alive for as long as it could be
// restored. So the back end gets one made here, without a listener, which the release lets go.
let provided = null; // that context while the back end may use it

// The WebGL back end if one was made, looked up without making one (findBackend would make it):
// after a release there is none until the next load.
const webglBackend = (tf) => tf.engine().registry?.webgl ?? null;

function provideContext(tf) {
  try {
    const gl = document.createElement('canvas').getContext('webgl2', CONTEXT_ATTRIBUTES);
    if (!gl) return;
    tf.setWebGLContext(2, gl);
    provided = gl;
  } catch {
    // the back end makes its own
  }
}

const sets = new Map(); // set name → promise of the loaded set
const made = new Set(); // every library instance made since the last release, loaded or not
let releasing = null; // the release under way
let resetWanted = false;

async function loadSet(set) {
  const names = SET_MODELS[set];
  let Human;
  try {
    ({ Human } = await library());
  } catch (err) {
    throw new FaceModelsFailed(`Face models couldn't load (${names.join(', ')}): ${err?.message ?? err}`);
  }
  const human = new Human(configFor(set));
  made.add(human);
  if (!webglBackend(human.tf)) provideContext(human.tf);
  const load = async () => {
    try {
      await human.load();
    } catch {
      // told by the models that are missing afterwards
    }
  };
  await load();
  if (missingModels(human, names).length > 0) {
    // Once more: the library forgets what it has when it starts afresh.
    human.env.initial = true;
    await load();
  }
  const missing = missingModels(human, names);
  if (missing.length > 0) throw new FaceModelsFailed(`Face models couldn't load (${missing.join(', ')})`);
  return { name: set, human, detected: false, pending: null, lost: false, released: false };
}

function contextLost(human) {
  try {
    const gl = webglBackend(human.tf)?.gpgpu?.gl;
    return Boolean(gl && gl.isContextLost());
  } catch {
    return false;
  }
}

// A detection still running when its set is released is waited for this long at most.
export const RELEASE_WAIT_MS = DETECT_LIMIT_MS.next;

function settledWithin(promises, ms) {
  let timer = null;
  return Promise.race([
    Promise.allSettled(promises),
    new Promise((resolve) => {
      timer = setTimeout(resolve, ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Disposes what the library instances made since the last release hold. The library keeps each
// model in a variable of its own, shared by every instance, so each is disposed once; the engine's
// reset then frees every tensor and the WebGL back end with its textures and programs.
async function disposeAll(loading) {
  const loaded = (await Promise.allSettled(loading)).flatMap((r) =>
    r.status === 'fulfilled' ? [r.value] : [],
  );
  for (const set of loaded) set.released = true;
  await settledWithin(loaded.map((set) => set.pending).filter(Boolean), RELEASE_WAIT_MS);
  if (made.size === 0) return;
  const humans = [...made];
  made.clear();
  const models = new Set(humans.flatMap((human) => Object.values(human.models.models)).filter(Boolean));
  for (const model of models) {
    try {
      model.dispose();
    } catch {
      // a model half loaded, or of a lost context: the engine's reset frees what it has
    }
    // The library holds on to its last models until it loads new ones: let their weights as
    // loaded and their graph go now.
    model.artifacts = undefined;
    model.executor = undefined;
  }
  const { tf, env } = humans[0];
  try {
    tf.engine().reset();
    // The engine's profiler keeps the last back end it was set to: the small processor back end
    // takes its place, so that the WebGL one can be collected.
    await tf.setBackend('cpu');
  } catch {
    // the next load starts the back end afresh all the same
  }
  for (const human of humans) human.models.reset();
  // The next load checks the back end again and loads every model anew.
  env.initial = true;
  // The back end keeps its context by WebGL version for the next one it makes: an empty place
  // makes it take a new one then, and lets the page collect this one (and the driver's memory
  // behind it) now.
  try {
    for (const version of [1, 2]) tf.setWebGLContext(version, null);
  } catch {
    // a build of the library without WebGL
  }
  // Lost on purpose, with nobody asking to restore it, the context gives back the driver's
  // memory at once instead of when the page's garbage is collected.
  try {
    provided?.getExtension('WEBGL_lose_context')?.loseContext();
  } catch {
    // lost already
  }
  provided = null;
}

// Gives back everything the library holds: each model's weights, every tensor, the WebGL back
// end and its context. Loads and detections under way finish first (a detection for at most
// RELEASE_WAIT_MS); a set asked for meanwhile is loaded afresh once the release is done, and a
// released set refuses to detect. Resolves when done.
export function releaseModels() {
  if (!releasing) {
    const loading = [...sets.values()];
    sets.clear();
    resetWanted = false;
    // Whatever goes wrong in a release, the next load starts afresh: it never fails a load.
    releasing = disposeAll(loading)
      .catch(() => {})
      .finally(() => {
        releasing = null;
      });
  }
  return releasing;
}

// The loaded set, loading it when needed. A failed load is forgotten so that the next request
// tries again; a set whose context was lost is released with the others and loaded anew.
export async function modelSet(set) {
  while (releasing || resetWanted) await (releasing ?? releaseModels());
  if (!sets.has(set)) {
    const started = loadSet(set);
    sets.set(set, started);
    started.catch(() => {
      if (sets.get(set) === started) sets.delete(set);
    });
  }
  const loading = sets.get(set);
  const loaded = await loading;
  // Released meanwhile, or being released: a new one is loaded once the release is done.
  if (sets.get(set) !== loading) return modelSet(set);
  if (!loaded.lost && !contextLost(loaded.human)) return loaded;
  resetWanted = true;
  return modelSet(set);
}

export const initFaceModels = () => modelSet('full');
export const initEyeModels = () => modelSet('eyes');
export const initSentinelModels = () => modelSet('sentinel');

const LOST_TEXT = 'The face models lost their WebGL context (the graphics card was reset)';
const RELEASED_TEXT = 'The face models were released while a detection was asked of them';
const CONTEXT_POLL_MS = 250;

function markLost(loaded) {
  loaded.lost = true;
  resetWanted = true;
}

// One detection with a time limit, watching the WebGL context while it runs: the first detection
// of a set may take long (its shaders are compiled), later ones should not.
export async function detectWithLimit(loaded, input) {
  if (loaded.released) throw new FaceModelsFailed(RELEASED_TEXT, true);
  if (loaded.lost || contextLost(loaded.human)) {
    markLost(loaded);
    throw new FaceModelsFailed(LOST_TEXT, true);
  }
  const limitMs = loaded.detected ? DETECT_LIMIT_MS.next : DETECT_LIMIT_MS.first;
  const within = async (work) => {
    let timer = null;
    let poll = null;
    try {
      return await Promise.race([
        work,
        new Promise((_, reject) => {
          timer = setTimeout(
            () =>
              reject(
                new FaceModelsFailed(
                  `The face models stopped answering (no result in ${limitMs / 1000} s)`,
                  true,
                ),
              ),
            limitMs,
          );
          poll = setInterval(() => {
            if (contextLost(loaded.human)) {
              markLost(loaded);
              reject(new FaceModelsFailed(LOST_TEXT, true));
            }
          }, CONTEXT_POLL_MS);
        }),
      ]);
    } finally {
      clearTimeout(timer);
      clearInterval(poll);
    }
  };
  if (loaded.pending) {
    try {
      await within(loaded.pending);
    } catch (err) {
      // Timed out a second time while the first is still running: start the back end afresh.
      if (loaded.pending) markLost(loaded);
      throw err;
    }
  }
  const work = loaded.human.detect(input);
  loaded.pending = work;
  const settle = () => {
    if (loaded.pending === work) loaded.pending = null;
  };
  work.then(settle, settle);
  const result = await within(work);
  loaded.detected = true;
  if (result?.error) throw new FaceModelsFailed(`Face analysis failed: ${result.error}`, true);
  return result;
}

// The self-test's line: the full set loaded, in how long, from where, and on which back end.
export async function selftestModels() {
  const folder = modelFolder();
  const started = performance.now();
  try {
    const loaded = await initFaceModels();
    const ms = Math.round(performance.now() - started);
    const names = SET_MODELS.full.filter((n) => !missingModels(loaded.human, [n]).length);
    return `models OK in ${ms} ms from ${folder} [${names.join(', ')}] backend=${loaded.human.tf.getBackend()}`;
  } catch (err) {
    return `models FAILED from ${folder}: ${err?.message ?? err}`;
  }
}
