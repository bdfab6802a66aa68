// The layout of the page's code (web/README.md) and its one rule for command names: only modules in
// a view folder (views/<view>/) name dispatcher commands, each as invoke('name' or invoke("name"
// with the literal right after the parenthesis, so that reading the files as text finds every
// command the page calls and nothing else. Shared code in lib/ and the entry name none; the bridge
// passes names through and names only its own "shell:" built-ins.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join, normalize } from 'node:path/posix';
import { describe, it } from 'node:test';
import { pageFiles, pageScripts, web } from './page-files.mjs';

const read = (path) => readFileSync(new URL(path, web), 'utf8');

const KEYWORDS_BEFORE_EXPRESSION = new Set([
  'return',
  'typeof',
  'instanceof',
  'in',
  'of',
  'new',
  'delete',
  'void',
  'throw',
  'case',
  'do',
  'else',
  'yield',
  'await',
]);

// Splits script text into names, strings, templates and punctuation, dropping comments, so that
// a call written inside a comment or a string is not taken for one. Enough of the language for
// the page's own modules: a "/" starts a regular expression where an expression may begin.
function tokenize(src) {
  const tokens = [];
  let i = 0;
  const braces = []; // per open "{": whether it is a template's "${"

  const last = () => tokens[tokens.length - 1];
  const regexMayStart = () => {
    const t = last();
    if (!t) return true;
    if (t.type === 'name') return KEYWORDS_BEFORE_EXPRESSION.has(t.value);
    if (t.type === 'punct') return !/^[)\]}]$/.test(t.value);
    return false;
  };

  // Reads template text from i up to its closing backtick or the next "${".
  function templateText(token) {
    while (i < src.length) {
      const c = src[i];
      if (c === '\\') i += 2;
      else if (c === '`') {
        i += 1;
        return;
      } else if (c === '$' && src[i + 1] === '{') {
        i += 2;
        braces.push(token);
        return;
      } else i += 1;
    }
  }

  while (i < src.length) {
    const c = src[i];
    if (/\s/.test(c)) {
      i += 1;
    } else if (c === '/' && src[i + 1] === '/') {
      while (i < src.length && src[i] !== '\n') i += 1;
    } else if (c === '/' && src[i + 1] === '*') {
      const end = src.indexOf('*/', i + 2);
      i = end < 0 ? src.length : end + 2;
    } else if (c === "'" || c === '"') {
      const start = i;
      let value = '';
      i += 1;
      while (i < src.length && src[i] !== c && src[i] !== '\n') {
        if (src[i] === '\\') {
          value += src.slice(i, i + 2);
          i += 2;
        } else value += src[i++];
      }
      i += 1;
      tokens.push({ type: 'string', value, start });
    } else if (c === '`') {
      const template = { type: 'template', start: i };
      tokens.push(template);
      i += 1;
      templateText(template);
    } else if (c === '/' && regexMayStart()) {
      const start = i;
      let inClass = false;
      i += 1;
      while (i < src.length && src[i] !== '\n') {
        if (src[i] === '\\') i += 2;
        else if (src[i] === '[') ((inClass = true), (i += 1));
        else if (src[i] === ']') ((inClass = false), (i += 1));
        else if (src[i] === '/' && !inClass) break;
        else i += 1;
      }
      i += 1;
      while (/[a-z]/i.test(src[i] ?? '')) i += 1;
      tokens.push({ type: 'regex', start });
    } else if (/[A-Za-z_$]/.test(c)) {
      const start = i;
      while (/[\w$]/.test(src[i] ?? '')) i += 1;
      tokens.push({ type: 'name', value: src.slice(start, i), start });
    } else if (/[0-9]/.test(c)) {
      while (/[\w.]/.test(src[i] ?? '')) i += 1;
      tokens.push({ type: 'number', start: i });
    } else if (c === '{') {
      braces.push(null);
      tokens.push({ type: 'punct', value: c, start: i });
      i += 1;
    } else if (c === '}') {
      const owner = braces.pop();
      i += 1;
      if (owner) templateText(owner);
      else tokens.push({ type: 'punct', value: c, start: i - 1 });
    } else if (c === '.' && src.startsWith('...', i)) {
      tokens.push({ type: 'punct', value: '...', start: i });
      i += 3;
    } else {
      tokens.push({ type: 'punct', value: c, start: i });
      i += 1;
    }
  }
  return tokens;
}

// Every call of something named "invoke" in a script: { name } with the literal first argument or
// null, `tight` when the literal follows the parenthesis directly, and the line. Definitions
// ("function invoke(…)" and methods "invoke(…) {") are not calls.
function invokeCalls(src) {
  const tokens = tokenize(src);
  const calls = [];
  for (let k = 0; k < tokens.length - 1; k += 1) {
    const t = tokens[k];
    if (t.type !== 'name' || t.value !== 'invoke') continue;
    const open = tokens[k + 1];
    if (open.type !== 'punct' || open.value !== '(') continue;
    if (tokens[k - 1]?.type === 'name' && tokens[k - 1].value === 'function') continue;
    let depth = 0;
    let close = k + 1;
    for (; close < tokens.length; close += 1) {
      const p = tokens[close];
      if (p.type !== 'punct') continue;
      if (p.value === '(') depth += 1;
      else if (p.value === ')' && --depth === 0) break;
    }
    if (tokens[close + 1]?.type === 'punct' && tokens[close + 1].value === '{') continue;
    const first = tokens[k + 2];
    const literal = first && first.type === 'string';
    calls.push({
      name: literal ? first.value : null,
      tight: literal && first.start === open.start + 1,
      line: src.slice(0, t.start).split('\n').length,
    });
  }
  return calls;
}

// The module paths a script imports: `import … from '…'`, `export … from '…'`, `import '…'` and
// `import('…')`.
function importedPaths(src) {
  const tokens = tokenize(src);
  const paths = [];
  tokens.forEach((t, k) => {
    if (t.type !== 'name' || (t.value !== 'from' && t.value !== 'import')) return;
    const next = tokens[k + 1]?.value === '(' && t.value === 'import' ? tokens[k + 2] : tokens[k + 1];
    if (next?.type === 'string') paths.push(next.value);
  });
  return paths;
}

// What a plain text search for invoke('…' / invoke("…" finds, as the command list check does.
const textNames = (src) => [...src.matchAll(/\binvoke\((['"])([^'"\n]*)\1/g)].map((m) => m[2]);

const COMMAND_NAME = /^[a-z][a-z0-9_]*$/;
const BRIDGES = new Set(['lib/bridge.js', 'inject/bridge.js']);
const viewOf = (file) => file.match(/^views\/([^/]+)\//)?.[1] ?? null;
const SCANNED = ['inject/bridge.js', ...pageScripts()];

describe('where the page files go', () => {
  it('keeps scripts in the entry, lib/ and the view folders, styles in styles/, the rest in assets/', () => {
    const placed = [
      [/^(index\.html|boot\.js|main\.js)$/, 'the frame'],
      [/^lib\/([a-z0-9-]+\/)?[a-z0-9-]+\.js$/, 'shared services'],
      [/^views\/[a-z]+\/([a-z0-9-]+\/)*[a-z0-9-]+\.js$/, 'a view'],
      [/^styles\/[a-z0-9-]+\.css$/, 'styles'],
      [/^assets\/([a-z0-9-]+\/)?[^/]+$/, 'static assets'],
    ];
    for (const file of pageFiles()) {
      assert.ok(
        placed.some(([pattern]) => pattern.test(file)),
        `${file} is outside the layout`,
      );
      if (file.startsWith('assets/'))
        assert.doesNotMatch(file, /\.(js|css|html)$/, `${file}: code belongs in lib/, views/ or styles/`);
    }
  });

  it('loads only files that exist from index.html', () => {
    const files = new Set(pageFiles());
    const refs = [...read('index.html').matchAll(/\s(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    assert.ok(refs.includes('main.js') && refs.includes('boot.js'), `index.html loads ${refs}`);
    for (const ref of refs) assert.ok(files.has(ref), `index.html loads ${ref}, which is not a page file`);
  });

  it('imports only page files, and lib/ only from lib/', () => {
    const files = new Set(pageFiles());
    for (const file of pageScripts()) {
      for (const spec of importedPaths(read(file))) {
        assert.match(spec, /^\.\.?\//, `${file} imports ${spec}: page modules import by relative path`);
        const target = normalize(join(dirname(file), spec));
        assert.ok(files.has(target), `${file} imports ${spec}, which is not a page file`);
        if (file.startsWith('lib/'))
          assert.ok(target.startsWith('lib/'), `${file} imports ${target}: lib/ depends on no view`);
      }
    }
  });
});

describe('command names', () => {
  it('are named only in view folders, each as a literal right after invoke(', () => {
    for (const file of SCANNED) {
      const src = read(file);
      const calls = invokeCalls(src);
      const view = viewOf(file);
      for (const { name, tight, line } of calls) {
        const where = `${file}:${line}`;
        if (view) {
          assert.ok(name !== null, `${where}: a view names its command as a literal`);
          assert.match(
            name,
            COMMAND_NAME,
            `${where}: ${name} is not a command name (shell services go through lib/bridge.js)`,
          );
        } else if (name !== null) {
          assert.ok(
            file === 'lib/bridge.js' && name.startsWith('shell:'),
            `${where}: ${name} is named outside a view folder`,
          );
        } else {
          assert.ok(BRIDGES.has(file), `${where}: only the bridge passes command names through`);
        }
        if (name !== null) assert.ok(tight, `${where}: write the name directly after "invoke("`);
      }
      const literal = calls.filter((c) => c.name !== null).map((c) => c.name);
      assert.deepEqual(textNames(src), literal, `${file}: a text search finds exactly the commands called`);
    }
  });

  it("finds the shortcuts' commands in the main view and none in the entry", () => {
    const named = (file) => invokeCalls(read(file)).map((c) => c.name);
    for (const name of ['hide_main', 'lock_now']) assert.ok(named('views/main/view.js').includes(name), name);
    assert.ok(named('views/main/controller.js').includes('app_status'));
    assert.ok(named('lib/bridge.js').includes('shell:emit_to'));
    assert.deepEqual(named('main.js'), []);
  });
});

describe('the invoke scanner', () => {
  const cases = [
    ['a literal call', "invoke('app_status')", [{ name: 'app_status', tight: true }]],
    [
      'double quotes and arguments',
      'await invoke("verify_pin", { id, pin })',
      [{ name: 'verify_pin', tight: true }],
    ],
    ['a method call', "deps.invoke('lock_now').catch(f)", [{ name: 'lock_now', tight: true }]],
    ['a name passed through', 'transport.invoke(name, argsJson)', [{ name: null, tight: false }]],
    ['a template is not a literal', 'invoke(`vault_${op}`)', [{ name: null, tight: false }]],
    ['space before the name', "invoke( 'hide_main')", [{ name: 'hide_main', tight: false }]],
    ['a name on the next line', "invoke(\n  'hide_main',\n  {},\n)", [{ name: 'hide_main', tight: false }]],
    ['a line comment', "// invoke('hide_main')\nx();", []],
    ['a block comment', "/* invoke('hide_main') */", []],
    ['inside a string', `const s = "invoke('hide_main')";`, []],
    ['inside a template', "const s = `invoke('hide_main')`;", []],
    [
      'inside a template expression',
      "const s = `${invoke('hide_main')}`;",
      [{ name: 'hide_main', tight: true }],
    ],
    ['after a regular expression with quotes', "const r = /'/g; invoke('a')", [{ name: 'a', tight: true }]],
    ['a "//" inside a string', "emit('ui://navigate'); invoke('b')", [{ name: 'b', tight: true }]],
    ['a function definition', 'async function invoke(name, args = {}) {}', []],
    ['a method definition', 'const o = { invoke(cmd, argsJson) { return 1; } };', []],
    ['a reference only', 'export const invoke = bridge.invoke;', []],
  ];
  for (const [name, src, want] of cases) {
    it(name, () =>
      assert.deepEqual(
        invokeCalls(src).map(({ name: n, tight }) => ({ name: n, tight })),
        want,
      ),
    );
  }
});
