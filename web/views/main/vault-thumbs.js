// The Vault page's previews of locked pictures: each picture that is not working or missing and
// has none yet is asked for once, one at a time (vault_thumbnail decrypts the file briefly), and
// kept in a cache that the shell drops when the session locks.

// A row that may have a preview.
export const wantsThumbnail = (item) =>
  item?.isImage === true && item.kind !== 'folder' && item.status !== 'working' && item.status !== 'missing';

// A cache that lives as long as the unlocked shell: id → the preview's address, or null when the
// picture has none.
export const createThumbnailCache = () => new Map();

// deps: cache (createThumbnailCache()), fetch(id) → Promise<address or null>,
//   shrink(address) → Promise<address> (the 88 × 88 crop), loaded(id, address)
// Returns { want(items), stop() }: stopping forgets the previews still being asked for.
export function createThumbnailQueue({ cache, fetch, shrink, loaded }) {
  const queue = [];
  const queued = new Set();
  let busy = false;
  let stopped = false;

  async function pump() {
    if (busy) return;
    busy = true;
    try {
      while (!stopped && queue.length > 0) {
        const id = queue.shift();
        let address = null;
        try {
          const answer = await fetch(id);
          if (typeof answer === 'string' && answer.startsWith('data:image/')) address = await shrink(answer);
        } catch {
          address = null; // the row keeps its plain icon
        }
        queued.delete(id);
        if (stopped) return;
        cache.set(id, address);
        if (address) loaded(id, address);
      }
    } finally {
      busy = false;
    }
  }

  return {
    want(items) {
      if (stopped) return;
      for (const item of Array.isArray(items) ? items : []) {
        if (!wantsThumbnail(item) || cache.has(item.id) || queued.has(item.id)) continue;
        queued.add(item.id);
        queue.push(item.id);
      }
      pump();
    },
    stop() {
      stopped = true;
      queue.length = 0;
      queued.clear();
    },
  };
}
