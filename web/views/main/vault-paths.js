// Which of the paths to lock are in the vault already: paths are compared lower-cased, with
// forward slashes and without a trailing slash, so that one item is never asked for twice.

// The form in which two paths are compared.
export function pathKey(path) {
  const key = String(path ?? '')
    .replaceAll('\\', '/')
    .toLowerCase()
    .replace(/\/+$/, '');
  return key === '' && String(path ?? '').length > 0 ? '/' : key;
}

// { fresh, already }: the paths not in `items` yet (each once, in the order given, as given) and
// how many of them were in the vault or repeated.
export function splitNewPaths(paths, items) {
  const known = new Set((Array.isArray(items) ? items : []).map((item) => pathKey(item?.path)));
  const fresh = [];
  let already = 0;
  for (const path of Array.isArray(paths) ? paths : []) {
    if (typeof path !== 'string' || path === '') continue;
    const key = pathKey(path);
    if (known.has(key)) {
      already += 1;
      continue;
    }
    known.add(key);
    fresh.push(path);
  }
  return { fresh, already };
}
