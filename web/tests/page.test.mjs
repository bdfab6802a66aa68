// Checks over the page's files as shipped: the HTML frame, its Content-Security-Policy, the rule
// that nothing is inserted as HTML, and the design tokens.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { pageScripts, styleSheets, web } from './page-files.mjs';

const read = (path) => readFileSync(new URL(path, web), 'utf8');
const HTML = read('index.html');

describe('index.html', () => {
  it('has the title, one empty app element, the module, the stylesheet, then boot.js', () => {
    assert.match(HTML, /<title>Kelvaris<\/title>/);
    assert.match(HTML, /<div id="app"><\/div>/);
    assert.equal(HTML.match(/id="/g).length, 1);
    const module = HTML.indexOf('<script type="module" src="main.js">');
    const sheet = HTML.indexOf('<link rel="stylesheet" href="styles/app.css">');
    const boot = HTML.indexOf('<script src="boot.js">');
    assert.ok(module > 0 && sheet > module && boot > sheet);
  });

  it('carries no inline script, style or handler', () => {
    for (const m of HTML.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
      assert.match(m[1], /\ssrc="/);
      assert.equal(m[2].trim(), '');
    }
    assert.doesNotMatch(HTML, /<style\b/);
    assert.doesNotMatch(HTML, /\sstyle="/);
    assert.doesNotMatch(HTML, /\son[a-z]+="/);
  });

  it('sets a strict Content-Security-Policy', () => {
    const m = HTML.match(/<meta http-equiv="Content-Security-Policy" content="([^"]+)">/);
    assert.ok(m, 'the policy is present');
    const policy = new Map(
      m[1].split(';').map((d) => {
        const [name, ...sources] = d.trim().split(/\s+/);
        return [name, sources];
      }),
    );
    assert.deepEqual(policy.get('default-src'), ["'none'"]);
    assert.deepEqual(policy.get('script-src'), ["'self'"]);
    assert.deepEqual(policy.get('style-src'), ["'self'"]);
    assert.deepEqual(policy.get('object-src'), ["'none'"]);
    assert.deepEqual(policy.get('base-uri'), ["'none'"]);
    assert.deepEqual(policy.get('frame-src'), ["'none'"]);
    assert.doesNotMatch(m[1], /unsafe-|\*|https?:|kelvaris:/);
  });
});

describe('page scripts', () => {
  const scripts = ['inject/bridge.js', ...pageScripts()];

  it('never parse text as HTML or script', () => {
    const banned = [
      /\.innerHTML\b/,
      /\.outerHTML\s*=/,
      /insertAdjacentHTML/,
      /document\.write/,
      /\beval\s*\(/,
      /new\s+Function\b/,
      /createContextualFragment/,
    ];
    for (const file of scripts) {
      const source = read(file);
      for (const pattern of banned) assert.doesNotMatch(source, pattern, `${file} uses ${pattern}`);
    }
  });

  it('keep browser storage under the program prefix', () => {
    for (const file of scripts) {
      for (const m of read(file).matchAll(/(?:getFlag|setFlag|getItem|setItem|removeItem)\(\s*'([^']*)'/g)) {
        assert.ok(m[1].startsWith('kelvaris.'), `${file}: ${m[1]}`);
      }
    }
  });
});

describe('design tokens', () => {
  const TOKENS = read('styles/tokens.css');

  // The custom properties of each rule, by its selector.
  function rules() {
    const css = TOKENS.replace(/\/\*[\s\S]*?\*\//g, '');
    const found = new Map();
    for (const m of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      const selector = m[1].trim().replace(/\s+/g, ' ');
      found.set(
        selector,
        new Map([...m[2].matchAll(/(--[a-z0-9-]+):\s*([^;]+);/g)].map((p) => [p[1], p[2].trim()])),
      );
    }
    return found;
  }

  it('gives the dark and light palettes the same tokens, and the two light copies the same values', () => {
    const r = rules();
    const dark = r.get(':root, .theme-dark');
    const light = r.get(':root:not([data-theme="dark"])');
    const forced = r.get(':root[data-theme="light"]');
    assert.ok(dark && light && forced, `rules found: ${[...r.keys()]}`);
    assert.ok(dark.size > 30, 'the palette was read');
    assert.deepEqual([...light.keys()].sort(), [...dark.keys()].sort());
    assert.deepEqual([...forced.entries()], [...light.entries()]);
  });

  it('defines every token the stylesheets use', () => {
    const defined = new Set([...TOKENS.matchAll(/(--[a-z0-9-]+):/g)].map((m) => m[1]));
    for (const file of styleSheets()) {
      for (const m of read(file).matchAll(/var\((--[a-z0-9-]+)\)/g)) {
        assert.ok(defined.has(m[1]), `${file} uses ${m[1]}, which is not defined`);
      }
    }
  });
});
