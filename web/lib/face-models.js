// The face-analysis library and its three model sets. The library's bundle is built into the
// page at vendor/ (copied from node_modules by the build); the models always come from "models/"
// beside the page, in the window and in tests. Each set is loaded once and shared by the page.
import { DETECT_LIMIT_MS } from './face-measures.js';

const LIBRARY_URL = new URL('../vendor/human.esm.js', import.meta.url).href;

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
// correction; every model but detector, mesh and descriptor off.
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
    filter: { enabled: true, equalization: false, flip: false },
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

async function loadSet(set) {
  const names = SET_MODELS[set];
  let Human;
  try {
    ({ Human } = await library());
  } catch (err) {
    throw new FaceModelsFailed(`Face models couldn't load (${names.join(', ')}): ${err?.message ?? err}`);
  }
  const human = new Human(configFor(set));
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
  return { name: set, human, detected: false, pending: null, lost: false };
}

const sets = new Map(); // set name → promise of the loaded set
let resetWanted = false;

function contextLost(human) {
  try {
    const gl = human.tf.backend()?.gpgpu?.gl;
    return Boolean(gl && gl.isContextLost());
  } catch {
    return false;
  }
}

// After a lost WebGL context: drop every set and start the back end afresh.
async function resetBackend() {
  resetWanted = false;
  const loaded = await Promise.allSettled([...sets.values()]);
  sets.clear();
  const any = loaded.find((r) => r.status === 'fulfilled')?.value;
  if (!any) return;
  try {
    const { Human } = await library();
    const fresh = new Human(configFor('sentinel'));
    fresh.tf.removeBackend('webgl');
    const blank = new ImageData(2, 2);
    await fresh.init();
    await fresh.detect(blank);
  } catch {
    // the next load tells whether the back end came back
  }
}

// The loaded set, loading it when needed. A failed load is forgotten so that the next request
// tries again; a set whose context was lost is dropped with the others and loaded anew.
export async function modelSet(set) {
  if (resetWanted) await resetBackend();
  if (!sets.has(set)) {
    const loading = loadSet(set);
    sets.set(set, loading);
    loading.catch(() => {
      if (sets.get(set) === loading) sets.delete(set);
    });
  }
  const loaded = await sets.get(set);
  if (!loaded.lost && !contextLost(loaded.human)) return loaded;
  resetWanted = true;
  return modelSet(set);
}

export const initFaceModels = () => modelSet('full');
export const initEyeModels = () => modelSet('eyes');
export const initSentinelModels = () => modelSet('sentinel');

const LOST_TEXT = 'The face models lost their WebGL context (the graphics card was reset)';
const CONTEXT_POLL_MS = 250;

function markLost(loaded) {
  loaded.lost = true;
  resetWanted = true;
}

// One detection with a time limit, watching the WebGL context while it runs: the first detection
// of a set may take long (its shaders are compiled), later ones should not.
export async function detectWithLimit(loaded, input) {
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
          timer = setTimeout(() => reject(new FaceModelsFailed(`The face models stopped answering (no result in ${limitMs / 1000} s)`, true)), limitMs);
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
