// The page's files served on 127.0.0.1 as the program serves them (web/README.md, BRIDGE.md), for
// the tests that drive the page in a browser.
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const webFolder = fileURLToPath(new URL('../', import.meta.url));

export const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml; charset=utf-8',
  '.jpg': 'image/jpeg',
  '.bin': 'application/octet-stream',
};
const SERVED = /^(index\.html|boot\.js|main\.js|(lib|views|styles|assets)\/.+)$/;

// The address's path relative to the page, or null when it does not decode or leaves the page.
export function relativePath(urlPath) {
  let rel;
  try {
    rel = normalize(decodeURIComponent(urlPath)).replace(/^[/\\]+/, '');
  } catch {
    return null;
  }
  return rel.split(sep).includes('..') ? null : rel;
}

// The page's own file for a relative path ("" is index.html), or null when the program would not
// serve it.
export function pageFile(rel) {
  if (rel === '') rel = 'index.html';
  if (!SERVED.test(rel) || rel.endsWith('.md') || !TYPES[extname(rel)]) return null;
  const file = join(webFolder, rel);
  try {
    return statSync(file).isFile() ? file : null;
  } catch {
    return null;
  }
}

// Serves `fileFor(address path)` (a file, or null for 404); resolves to { base, close }.
export async function servePage(fileFor) {
  const server = createServer((req, res) => {
    const file = fileFor(new URL(req.url, 'http://page').pathname);
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)], 'cache-control': 'no-store' });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}
