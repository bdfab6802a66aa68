// The page's few remembered flags. Every key begins "kelvaris." so the program's entries never mix
// with anything else kept for the origin; a flag is "1" or absent.

export const STORAGE_PREFIX = 'kelvaris.';

function checkedKey(key) {
  if (typeof key !== 'string' || !key.startsWith(STORAGE_PREFIX) || key.length === STORAGE_PREFIX.length) {
    throw new Error(`storage key must begin "${STORAGE_PREFIX}": ${String(key)}`);
  }
  return key;
}

// Storage may be missing or refuse access; a flag that cannot be read counts as not set.
export function getFlag(key, store = globalThis.localStorage) {
  checkedKey(key);
  try {
    return store ? store.getItem(key) === '1' : false;
  } catch {
    return false;
  }
}

export function setFlag(key, on, store = globalThis.localStorage) {
  checkedKey(key);
  try {
    if (!store) return;
    if (on) store.setItem(key, '1');
    else store.removeItem(key);
  } catch {
    // not remembered; the page works the same without it
  }
}

// Texts that must outlive a reload, kept in browser storage with a copy in memory: when storage is
// missing or refuses a write, the copy answers instead for as long as the page lives.
export function createTextStore(store = globalThis.localStorage) {
  const memory = new Map();
  const unsaved = new Set(); // keys whose last write storage refused

  function get(key) {
    checkedKey(key);
    if (!unsaved.has(key)) {
      try {
        if (store) return store.getItem(key);
      } catch {
        // unreadable: the copy answers
      }
    }
    return memory.get(key) ?? null;
  }

  // A value of null removes the key.
  function set(key, value) {
    checkedKey(key);
    if (value === null || value === undefined) memory.delete(key);
    else memory.set(key, String(value));
    try {
      if (!store) throw new Error('no storage');
      if (value === null || value === undefined) store.removeItem(key);
      else store.setItem(key, String(value));
      unsaved.delete(key);
    } catch {
      unsaved.add(key);
    }
  }

  return { get, set };
}
