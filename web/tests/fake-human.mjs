// A stand-in for the face-analysis library (vendor/human.esm.js) under node, with what
// lib/face/models.js uses of it and a record of what was done to it. As in the library, each model
// lives in one place shared by every instance until a load starts afresh (env.initial), the engine's
// reset disposes every back end it made, and the WebGL back end takes the context kept for its
// WebGL version, making one of its own when there is none.
export const record = {
  instances: [], // every Human made
  models: [], // every model loaded
  backends: [], // every WebGL back end made
  ownContexts: [], // contexts the back end made itself
  resets: 0,
  missing: new Set(), // names of models that fail to load
  gate: null, // a promise every detection waits for
  contexts: null, // WebGL version → the context the back end takes next
};

const env = { initial: true };
const shared = {}; // model name → model
const loaded = {}; // model name → whether its last load worked, for every instance
const contexts = {};
record.contexts = contexts;
let current = null;

class Model {
  constructor(name) {
    this.name = name;
    this.disposed = 0;
    this.artifacts = { weightData: new ArrayBuffer(8) };
    this.executor = { weightMap: {} };
    record.models.push(this);
  }

  dispose() {
    this.disposed += 1;
  }
}

function webglBackend() {
  if (!contexts[2]) {
    contexts[2] = { isContextLost: () => false };
    record.ownContexts.push(contexts[2]);
  }
  const backend = {
    gpgpu: { gl: contexts[2] },
    disposed: false,
    dispose() {
      this.disposed = true;
    },
  };
  record.backends.push(backend);
  return backend;
}

const engine = {
  registry: {},
  reset() {
    record.resets += 1;
    for (const name of Object.keys(this.registry)) {
      this.registry[name].dispose();
      delete this.registry[name];
    }
    current = null;
  },
};

const tf = {
  engine: () => engine,
  async setBackend(name) {
    engine.registry[name] ??= name === 'webgl' ? webglBackend() : { dispose() {} };
    current = name;
    return true;
  },
  getBackend: () => current,
  setWebGLContext(version, gl) {
    contexts[version] = gl;
  },
};

// The models a configuration asks for.
const wanted = (config) =>
  ['blazeface', config.face.mesh.enabled && 'facemesh', config.face.description.enabled && 'faceres'].filter(
    Boolean,
  );

export class Human {
  constructor(config) {
    this.config = config;
    this.env = env;
    this.tf = tf;
    const models = {};
    this.models = {
      models,
      stats: () => ({ modelStats: Object.entries(loaded).map(([name, ok]) => ({ name, loaded: ok })) }),
      reset() {
        for (const name of Object.keys(models)) models[name] = null;
      },
    };
    record.instances.push(this);
  }

  async load() {
    if (env.initial) {
      await tf.setBackend('webgl');
      for (const name of Object.keys(shared)) delete shared[name];
    }
    for (const name of wanted(this.config)) {
      loaded[name] = !record.missing.has(name);
      if (!loaded[name]) continue;
      shared[name] ??= new Model(name);
      this.models.models[name] = shared[name];
    }
    env.initial = false;
  }

  async detect() {
    await record.gate;
    const used = wanted(this.config).map((name) => this.models.models[name]);
    if (used.some((model) => !model || model.disposed)) return { error: 'a model is not loaded' };
    return { face: [] };
  }
}
