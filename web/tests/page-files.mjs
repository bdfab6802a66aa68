// The page's own files as the program embeds them: everything in web/ except the tests, the
// injected script's source (compiled in separately) and the notes.
import { readdirSync } from 'node:fs';

export const web = new URL('../', import.meta.url);

const NOT_PAGE = new Set(['tests', 'inject', 'node_modules']);

function walk(dir) {
  const found = [];
  for (const entry of readdirSync(new URL(dir, web), { withFileTypes: true })) {
    const rel = `${dir}${entry.name}`;
    if (entry.isDirectory()) found.push(...walk(`${rel}/`));
    else if (entry.isFile()) found.push(rel);
  }
  return found;
}

// Paths relative to web/ ("lib/dom.js"), sorted.
export function pageFiles() {
  return walk('')
    .filter((rel) => !NOT_PAGE.has(rel.split('/')[0]) && !rel.endsWith('.md'))
    .sort();
}

export const pageScripts = () => pageFiles().filter((f) => f.endsWith('.js'));
export const styleSheets = () => pageFiles().filter((f) => f.endsWith('.css'));
